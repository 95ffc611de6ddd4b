#pragma once
// The firmware write of one port, in one place: open the port, bring the chip
// into its boot monitor, take the flash layout from the firmware header, check
// the chip, load and start the ram-run flash programmer, program the merged
// image, verify it on the target, end the programmer and check the boot magic,
// close the port. Every front end (the command line, the production run of the
// GUI) runs this sequence.

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

class FlashProgram;
class LodData;
class ProgrammerSession;

struct FlashJobConfig {
    QString port;                      // a port name that CreateTargetConnection takes
    const LodData* firmware = nullptr; // as loaded: its header carries the flash layout
    const LodData* image = nullptr;    // merged for flash; only read, so jobs may share it
    QString ramrunDir;                 // holds the ram-run files; empty: "ramrun/" of the current directory
    unsigned int waitEventTimeoutMs = 4000;
};

enum class FlashStage { Open, Prepare, RamRun, Program, Verify, Done };

const char* FlashStageName(FlashStage stage);

struct FlashJobResult {
    int code = 0;         // 0 passed, else the error code of the failing step
    QString message;      // failure text ending in ": " and the code's text; empty when passed
    QString chip;         // chip family, empty when the id was not read
    unsigned int chipId = 0;
    unsigned int bytes = 0; // bytes of the image written
    qint64 elapsedMs = 0;

    bool passed() const { return code == 0; }
    bool canceled() const;
};

class FlashJob {
public:
    using ProgressHandler = std::function<void(FlashStage stage, int percent)>;

    explicit FlashJob(FlashJobConfig config);
    ~FlashJob();
    FlashJob(const FlashJob&) = delete;
    FlashJob& operator=(const FlashJob&) = delete;

    // Runs the whole sequence on the calling thread; the handler is called there too.
    FlashJobResult run(const ProgressHandler& onProgress = {});
    // Any thread: a transfer in progress ends at its next chunk, later steps do not start.
    void cancel();

private:
    int runSteps(ProgrammerSession& session, LodData& ramrun, FlashJobResult& result);
    int fail(FlashJobResult& result, const QString& text, int code);
    void report(FlashStage stage, int percent);
    void attachProgrammer(FlashProgram* programmer);

    FlashJobConfig config_;
    ProgressHandler onProgress_;
    FlashStage stage_ = FlashStage::Open;
    std::atomic<bool> canceled_{false};
    std::mutex programmerMutex_; // guards programmer_ against a concurrent cancel()
    FlashProgram* programmer_ = nullptr;
};

// "8809", "8826", "8955", "8955U01", or the id in hexadecimal.
QString ChipFamilyName(unsigned int chipId);
