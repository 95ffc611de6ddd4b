#include <QSemaphore>
#include <memory>

#include "bench/soak/soak_run.h"
#include "download/download_worker.h"
#include "download/tool_settings.h"

namespace soak {

namespace {

// Longest a run may take before the soak stops waiting and counts it as hung.
constexpr int RunWaitMs = 120000;

// A port's production run as the download build (merrow) makes it: the whole
// flash programmed and verified, the audio data written, the factory block
// initialised with serial numbers.
class DownloadWorkerRun : public PortRun {
public:
    explicit DownloadWorkerRun(const RunInputs& inputs) : settings_(ToolSettings::DownloadMode)
    {
        settings_.useCom = true;
        settings_.useUsb = false;
        settings_.writeMBSN = true;
        settings_.writePSN = true;
        inputs_.settings = &settings_;
        inputs_.firmware = const_cast<LodData*>(inputs.firmware); // the worker only reads them
        inputs_.cfp = const_cast<LodData*>(inputs.cfp);
        worker_.setRamrunDir(inputs.ramrunDir);
        // The fixture lamp is not wired to a simulated module: do not wait for it.
        PortLedTiming led;
        led.failureMs = 1;
        led.attempts = 1;
        led.retryPauseMs = 0;
        led.settleMs = 0;
        worker_.setLedTiming(led);
        QObject::connect(&worker_, &DownloadWorker::workerFinished, &worker_,
                         [this](int code) {
                             finish_ = code;
                             finished_.release();
                         },
                         Qt::DirectConnection);
    }

    RunOutcome run(const QString& port) override
    {
        ++serial_;
        worker_.portName = port;
        worker_.mbsn = QStringLiteral("MB%1").arg(serial_, 8, 10, QLatin1Char('0'));
        worker_.psn = QStringLiteral("PS%1").arg(serial_, 8, 10, QLatin1Char('0'));
        worker_.init(&settings_, inputs_);
        worker_.start();
        if (!finished_.tryAcquire(1, RunWaitMs)) {
            worker_.stop(true);
            return RunOutcome{false, QStringLiteral("(the run did not finish)")};
        }
        worker_.stop(true); // returns once run() has returned
        const DownloadRunFacts facts = worker_.lastRun();
        return RunOutcome{finish_ == DownloadWorker::FinishPassed, facts.failure};
    }

private:
    ToolSettings settings_;
    DownloadInputs inputs_;
    DownloadWorker worker_;
    QSemaphore finished_;
    int finish_ = -1;
    int serial_ = 0;
};

} // namespace

std::unique_ptr<PortRun> CreatePortRun(const RunInputs& inputs)
{
    return std::make_unique<DownloadWorkerRun>(inputs);
}

} // namespace soak
