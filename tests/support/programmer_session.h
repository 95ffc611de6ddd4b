#pragma once
// One port with the flash programmer running on its chip: the connection
// opened by port name (serial, USB or TCP server), the chip object, and the
// programmer once the ram-run image has started. Closing goes in reverse order.
// For tests and benchmarks of the programmer itself; the production run is
// DownloadWorker's.

#include <QString>
#include <memory>

class ChipInfo;
class FlashProgram;
class LodData;
class TargetConnection;

class ProgrammerSession {
public:
    ProgrammerSession();
    ~ProgrammerSession();
    ProgrammerSession(const ProgrammerSession&) = delete;
    ProgrammerSession& operator=(const ProgrammerSession&) = delete;

    // Each step returns 0 or the error code of what failed.
    // Any name that CreateTargetConnection takes; -997 when it does not open.
    int open(const QString& port);
    // Why the last open failed, in the system's words.
    QString openError() const { return openError_; }
    int enterMonitor();
    int runRamrun(LodData* ramrun);
    int startProgrammer(unsigned int waitEventTimeoutMs = 4000);
    void close();

    TargetConnection* connection() const;
    ChipInfo* chip() const { return chip_.get(); }
    FlashProgram* programmer() const { return programmer_.get(); }

private:
    std::unique_ptr<TargetConnection> connection_;
    std::unique_ptr<ChipInfo> chip_;
    std::unique_ptr<FlashProgram> programmer_;
    QString openError_;
};
