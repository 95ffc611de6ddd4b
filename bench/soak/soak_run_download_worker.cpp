#include <memory>

#include "bench/soak/soak_run.h"
#include "tools/worker_run.h"

namespace soak {

namespace {

// Longest a run may take before the soak stops waiting and counts it as hung.
constexpr int RunWaitMs = 120000;

// A port's production run as the download build (merrow) makes it: the whole
// flash programmed and verified, the audio data written, the factory block
// initialised with serial numbers.
class DownloadWorkerRun : public PortRun {
public:
    explicit DownloadWorkerRun(const RunInputs& inputs) : run_(ToolSettings::DownloadMode)
    {
        ToolSettings& s = run_.settings();
        s.useCom = true;
        s.useUsb = false;
        s.writeMBSN = true;
        s.writePSN = true;
        run_.inputs().firmware = const_cast<LodData*>(inputs.firmware); // the worker only reads them
        run_.inputs().cfp = const_cast<LodData*>(inputs.cfp);
        run_.worker().setRamrunDir(inputs.ramrunDir);
    }

    RunOutcome run(const QString& port) override
    {
        ++serial_;
        run_.worker().mbsn = QStringLiteral("MB%1").arg(serial_, 8, 10, QLatin1Char('0'));
        run_.worker().psn = QStringLiteral("PS%1").arg(serial_, 8, 10, QLatin1Char('0'));
        run_.start(port);
        const int finish = run_.wait(RunWaitMs);
        if (finish < 0)
            return RunOutcome{false, QStringLiteral("(the run did not finish)")};
        return RunOutcome{finish == DownloadWorker::FinishPassed, run_.failure()};
    }

private:
    WorkerRun run_;
    int serial_ = 0;
};

} // namespace

std::unique_ptr<PortRun> CreatePortRun(const RunInputs& inputs)
{
    return std::make_unique<DownloadWorkerRun>(inputs);
}

} // namespace soak
