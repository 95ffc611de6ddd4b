// vossel-flash: writes one firmware image into many ports at once.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/flash_job.h"
#include "cli/flash_options.h"
#include "cli/flash_report.h"
#include "cli/progress_display.h"
#include "image/lod_data.h"

namespace {

constexpr int EXIT_PASSED = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 130;
constexpr auto REFRESH = std::chrono::milliseconds(200);

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int)
{
    interrupted = 1;
}

void InstallInterruptHandler()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The library traces to Qt's debug output; here that goes to a file or nowhere,
// so that it does not tear the progress lines.
QFile* traceFile = nullptr;
std::mutex traceMutex;

void TraceHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    std::lock_guard<std::mutex> lock(traceMutex);
    if (traceFile) {
        traceFile->write(message.toUtf8() + '\n');
        traceFile->flush();
    } else if (type != QtDebugMsg && type != QtInfoMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
}

int Usage(const QString& error)
{
    std::fprintf(stderr, "vossel-flash: %s\n%s", qPrintable(error), FlashUsage());
    return EXIT_USAGE;
}

// A file that cannot be used: the command line was right, so no usage text.
int DataError(const QString& error)
{
    std::fprintf(stderr, "vossel-flash: %s\n", qPrintable(error));
    return EXIT_USAGE;
}

struct PortRun {
    std::unique_ptr<FlashJob> job;
    std::thread thread;
    PortProgress progress;
    FlashJobResult result;
};

class Batch {
public:
    Batch(const FlashOptions& options, const LodData& firmware, const LodData& image)
    {
        runs_.resize(options.ports.size());
        for (int i = 0; i < options.ports.size(); ++i) {
            FlashJobConfig config;
            config.port = options.ports[i];
            config.firmware = &firmware;
            config.image = &image;
            config.ramrunDir = options.ramrunDir;
            runs_[i].job = std::make_unique<FlashJob>(config);
            runs_[i].progress.port = config.port;
        }
    }

    void start()
    {
        for (PortRun& run : runs_)
            run.thread = std::thread([this, &run] { work(run); });
    }

    void cancel()
    {
        for (PortRun& run : runs_)
            run.job->cancel();
    }

    bool finished()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const PortRun& run : runs_)
            if (!run.progress.finished)
                return false;
        return true;
    }

    QList<PortProgress> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        QList<PortProgress> list;
        for (const PortRun& run : runs_)
            list << run.progress;
        return list;
    }

    QList<PortOutcome> join()
    {
        QList<PortOutcome> outcomes;
        for (PortRun& run : runs_) {
            run.thread.join();
            outcomes << PortOutcome{run.progress.port, run.result};
        }
        return outcomes;
    }

private:
    void work(PortRun& run)
    {
        const FlashJobResult result = run.job->run([this, &run](FlashStage stage, int percent) {
            std::lock_guard<std::mutex> lock(mutex_);
            run.progress.stage = stage;
            run.progress.percent = percent;
        });
        std::lock_guard<std::mutex> lock(mutex_);
        run.result = result;
        run.progress.finished = true;
        run.progress.outcome = OutcomeText(result);
    }

    std::mutex mutex_;
    std::vector<PortRun> runs_;
};

} // namespace

int main(int argc, char** argv)
{
    // Made here, on the main thread, before any port opens: TCP connections need one.
    QCoreApplication app(argc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    FlashOptions options;
    QString error;
    if (!ParseFlashOptions(args, options, error))
        return Usage(error);
    if (options.help) {
        std::fputs(FlashUsage(), stdout);
        return EXIT_PASSED;
    }

    QFile trace(options.traceFile);
    if (!options.traceFile.isEmpty()) {
        if (!trace.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            return DataError(QStringLiteral("cannot write the trace file %1: %2").arg(options.traceFile, trace.errorString()));
        traceFile = &trace;
    }
    qInstallMessageHandler(TraceHandler);

    if (!QFileInfo(options.firmware).isFile() || !QFileInfo(options.firmware).isReadable())
        return DataError(QStringLiteral("cannot read the firmware file %1").arg(options.firmware));
    LodData firmware;
    QString loadError;
    if (!firmware.load(options.firmware, &loadError))
        return DataError(QStringLiteral("%1 is not a valid LOD firmware image: %2").arg(options.firmware, loadError));
    // Merged once; every port only reads it.
    const std::unique_ptr<LodData> image(firmware.clone());
    image->mergeForFlash();

    InstallInterruptHandler();
    ProgressDisplay display(stdout, isatty(STDOUT_FILENO) == 1);
    display.note(QStringLiteral("Writing %1 (%2 bytes) to %3 port(s)")
                     .arg(options.firmware)
                     .arg(image->dataSize())
                     .arg(options.ports.size()));
    Batch batch(options, firmware, *image);
    QElapsedTimer clock;
    clock.start();
    batch.start();
    bool canceled = false;
    while (!batch.finished()) {
        std::this_thread::sleep_for(REFRESH);
        if (interrupted && !canceled) {
            canceled = true;
            batch.cancel();
            display.note(QStringLiteral("Interrupted: canceling every port ..."));
        }
        display.update(batch.snapshot(), clock.elapsed() / 1000.0);
    }
    const QList<PortOutcome> outcomes = batch.join();
    display.update(batch.snapshot(), clock.elapsed() / 1000.0);

    std::printf("\n%s", qPrintable(SummaryTable(outcomes)));
    bool allPassed = true;
    for (const PortOutcome& o : outcomes)
        allPassed = allPassed && o.result.passed();
    int code = canceled ? EXIT_INTERRUPTED : allPassed ? EXIT_PASSED : EXIT_FAILED;
    if (!options.jsonReport.isEmpty()) {
        QFile json(options.jsonReport);
        if (!json.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            json.write(JsonReport(options.firmware, outcomes)) < 0) {
            std::fprintf(stderr, "vossel-flash: cannot write the report %s\n", qPrintable(options.jsonReport));
            if (code == EXIT_PASSED)
                code = EXIT_FAILED;
        }
    }
    qInstallMessageHandler(nullptr);
    return code;
}
