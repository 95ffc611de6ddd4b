#pragma once
// Host side of the RAM-resident flash programmer: a command mailbox in target
// RAM with two slots and two data buffers, completion events on the link.
// While the programmer erases and programs one chunk, the next one already
// travels over the line into the other slot's buffer.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "image/flash_programmer_protocol.h"
#include "link/count_down_timer.h"
#include "vossel_export.h"

class ChipInfo;
class LodData;
class PlannedImage;
struct FlashCheck;
struct FlashChunk;
struct FlashPlan;
class TargetConnection;

// Erase-and-program chunks of the last program pass: all of them, and those
// the flash held already and that were therefore not written.
struct ProgramCounts {
    int chunks = 0;
    int unchanged = 0;
};

class VOSSEL_EXPORT FlashProgram : public QObject {
    Q_OBJECT

public:
    // Overall limits used when DEFAULT_TIMEOUT is passed to the GPS image operations.
    static constexpr unsigned int DEFAULT_IMAGE_SEND_LIMIT_MS = 30000;
    static constexpr unsigned int DEFAULT_IMAGE_PROGRAM_LIMIT_MS = 50000;

    FlashProgram(TargetConnection* connection, ChipInfo* chip, QObject* parent = nullptr);
    ~FlashProgram() override;

    // Waits for the programmer's start event and reads its mailbox. Every other
    // operation before a successful checkStart returns TARGET_ERR_NULL_POINTER.
    // A command that the programmer reports as failed still completes: the
    // operation returns its code and the next one starts from a free mailbox.
    [[nodiscard]] int checkStart();

    // Every packet must start and end on a 4 KiB sector (TARGET_ERR_NOT_ALIGNED
    // before anything is sent); the image is only read.
    [[nodiscard]] int run(LodData* image, bool checkBoot, bool sendEnd, bool flashTest);
    [[nodiscard]] int program(LodData* image);
    [[nodiscard]] int verify(LodData* image, bool checkBoot, bool sendEnd);
    // The same with plans that other runs may share (and have made already).
    [[nodiscard]] int program(const PlannedImage& planned);
    [[nodiscard]] int verify(const PlannedImage& planned, bool checkBoot, bool sendEnd);

    [[nodiscard]] int erase(unsigned int address, unsigned int size);
    // Erases and writes the range, then checks the flash holds data; written
    // once more on a mismatch, TARGET_ERR_CRC when the second write fails too.
    [[nodiscard]] int overwrite(unsigned int address, unsigned char* data, unsigned int size);
    [[nodiscard]] int checkFcs(unsigned int address, unsigned int size, unsigned int fcs);
    [[nodiscard]] int checkFcs(int count, unsigned int* addresses, unsigned int* sizes, unsigned int* fcs);

    [[nodiscard]] int factRead(unsigned int address, void* buffer);
    [[nodiscard]] int factWrite(unsigned int address, void* buffer);
    [[nodiscard]] int shutDownChip();

    // GPS receiver image. The limits are overall limits in milliseconds on the
    // whole operation (DEFAULT_TIMEOUT selects the defaults above); exceeding
    // one returns TARGET_ERR_TIMEOUT.
    [[nodiscard]] int imageInitial(unsigned int uartId, unsigned int imageSize, bool clockOut, unsigned int powerMode);
    [[nodiscard]] int imageSendData(const QByteArray& data, unsigned int limitMs = DEFAULT_IMAGE_SEND_LIMIT_MS);
    [[nodiscard]] int imageVerify(const QByteArray& data);
    [[nodiscard]] int imageProgram(unsigned int limitMs = DEFAULT_IMAGE_PROGRAM_LIMIT_MS);

    // May be called from any thread: the running transfer ends at its next chunk.
    void stop();

    // Before programming, let the programmer check which chunks the flash
    // holds already and write only the others. Off by default.
    void setSkipUnchanged(bool skip);
    ProgramCounts lastProgramCounts() const;
    // Where the last failed program, verify or FCS check went wrong, as a flash offset:
    // the chunk whose transfer or command failed, or the first piece whose
    // check did not match; none when it cannot be told (or nothing failed).
    std::optional<unsigned int> lastFailedOffset() const { return lastFailedOffset_; }

    void setWaitEventTimeout(unsigned int ms);
    void setPreferEraseProgramTime(unsigned int ms);

signals:
    void programProgress(int percent);
    void eraseProgramTimeTooLong();
    void eraseProgramTime(int time, bool sectorsize);

private:
    // The flash access record as the programmer publishes it.
    struct FPC_ACCESS_T {
        std::uint32_t reserved0;
        FPC_COMMAND_DATA_T commands[2];
        std::uint32_t ramBuffers[2];
        std::uint32_t reserved1[2];
    };

    class ChunkHook;
    class TracedChunks;
    class TimedChunks;

    int getAccess();
    int sendFpdCommand(FPC_COMMAND_DATA_T* cmd);
    unsigned int commandAddress(const FPC_COMMAND_DATA_T* cmd) const;
    int writeCommandParams(const FPC_COMMAND_DATA_T* cmd);
    void swapSlots();
    int postCommand(FPC_COMMAND_DATA_T* cmd, const std::function<void()>& trace);
    int runCommand(FPC_COMMAND_DATA_T* cmd, const std::function<void()>& trace);
    int postOverwrite(unsigned int address, unsigned char* data, unsigned int size);
    int checkWritten(unsigned int address, const unsigned char* data, unsigned int size);
    int waitFpcCommandDone();
    int waitFpcCommandDone(unsigned int timeoutMs);
    int programPlan(const FlashPlan& plan, const std::vector<FlashChunk>& chunks, ChunkHook& hook);
    int programChanged(const FlashPlan& plan, ChunkHook& hook);
    int findUnchangedChunks(const FlashPlan& plan, std::vector<bool>& unchanged);
    int checkChunks(const std::vector<FlashCheck>& checks, const std::vector<std::size_t>& chunkOf,
                    std::vector<bool>& matches);
    int readComputedFcs(std::size_t count, std::vector<std::uint32_t>& computed);
    int verifyChecks(const std::vector<FlashCheck>& checks);
    int endAndCheckBoot(bool checkBoot, bool sendEnd);
    int lodEnd();
    int checkBootMagic();

    int readiness() const;
    int transferChunk(unsigned int ramAddress, const unsigned char* data, unsigned int chunk, unsigned int mask);
    int postSimple(unsigned int command, const char* traceFormat);
    int runFcsCheck(unsigned int command, const std::vector<FlashCheck>& checks, const char* traceFormat,
                    bool* checked = nullptr);
    int traceMismatches(const std::vector<FlashCheck>& checks);
    int pollImageProgress(unsigned int ramAddress, const CountDownTimer& limit);
    FPC_COMMAND_DATA_T* buildCommand(unsigned int command);
    unsigned int slotRamAddress(int slot) const;
    int elapsedMs() const;
    bool usbMode() const;

    const LodData* image_ = nullptr; // of the current program, verify or run
    TargetConnection* connection_;
    ChipInfo* chip_;
    unsigned int accessAddress_ = 0;
    std::unique_ptr<FPC_ACCESS_T> access_; // host copy of the access record; commands are built in it
    unsigned int checkRamAddress_ = 0;     // buffer of the last FCS check, for the read-back
    unsigned int startEventTimeout_ = 6000;
    unsigned int waitEventTimeout_ = 4000;
    unsigned int preferEraseProgramTime_ = 4000;
    QList<unsigned int> startEvents_;
    QList<unsigned int> doneEvents_[2];
    int currentSlot_ = 0;
    int pendingSlot_ = -1;
    bool started_ = false;
    bool skipUnchanged_ = false;
    ProgramCounts lastCounts_;
    std::optional<unsigned int> lastFailedOffset_;
    std::int64_t creationTime_;
    std::atomic<bool> stopRequested_{false};
};
