// vossel-flash: the production run of the download tool on many ports at
// once, without windows. It works in the current directory as the GUI does.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "cli/flash_batch.h"
#include "cli/flash_options.h"
#include "cli/flash_report.h"
#include "cli/port_run.h"
#include "cli/progress_display.h"
#include "download/download_inputs.h"
#include "download/run_log.h"
#include "download/station_choice.h"
#include "download/termination_requests.h"
#include "download/tool_settings.h"
#include "link/target_error.h"
#include "link/usb_location.h"
#include "records/unit_records.h"

namespace {

constexpr int EXIT_PASSED = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int REFRESH_MS = 200;

// The library traces to Qt's debug output; here that goes to a file or nowhere,
// so that it does not tear the progress lines. Only a critical error reaches stderr.
QFile* traceFile = nullptr;
std::mutex traceMutex;

void TraceHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    std::lock_guard<std::mutex> lock(traceMutex);
    if (traceFile) {
        traceFile->write(message.toUtf8() + '\n');
        traceFile->flush();
    } else if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
}

int Usage(const QString& error)
{
    std::fprintf(stderr, "vossel-flash: %s\n%s", qPrintable(error), qPrintable(FlashUsageLine()));
    return EXIT_USAGE;
}

// The command line was right but an input is not: one line, no usage text.
int InputError(const QString& error)
{
    std::fprintf(stderr, "vossel-flash: %s\n", qPrintable(error));
    return EXIT_USAGE;
}

// Serial numbers for a number the settings do not write would be dropped unseen.
QString SerialNumberMisuse(const ToolSettings& s, const FlashOptions& options)
{
    if (!options.serials.isEmpty() && s.mode == ToolSettings::UpgradeMode)
        return QStringLiteral("--sn: serial numbers are written in download mode only");
    if (!options.serials.isEmpty() && s.snAutoGen)
        return QStringLiteral("--sn and snAutoGen=1 exclude each other");
    for (auto it = options.serials.cbegin(); it != options.serials.cend(); ++it) {
        if (!it->mbsn.isEmpty() && !s.writeMBSN)
            return QStringLiteral("--sn gives %1 an MBSN, but writeMBSN is 0").arg(it.key());
        if (!it->psn.isEmpty() && !s.writePSN)
            return QStringLiteral("--sn gives %1 a PSN, but writePSN is 0").arg(it.key());
        const QString broken = SerialNumberRuleBroken(s, *it);
        if (!broken.isEmpty())
            return QStringLiteral("--sn gives %1 %2").arg(it.key(), broken);
    }
    return {};
}

// A file that can be written, found before any module is touched rather than
// after the batch. A file that did not exist is not left behind.
QString UnwritableFile(const QString& path, const char* what)
{
    if (path.isEmpty())
        return {};
    const bool existed = QFileInfo::exists(path);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return QStringLiteral("cannot write the %1 %2: %3").arg(QLatin1String(what), path, file.errorString());
    file.close();
    if (!existed)
        file.remove();
    return {};
}

// The inputs that every port needs and no port should discover after connecting.
QString MissingRunInput(const ToolSettings& s, const FlashOptions& options)
{
    if (s.gsmDnload && s.mode == ToolSettings::DownloadMode && s.lodFname.isEmpty())
        return QStringLiteral("no firmware given: name it with --firmware FILE, or as lodFname in %1")
            .arg(s.fileName());
    const QString ramrun = options.ramrunDir.isEmpty() ? QStringLiteral("ramrun") : options.ramrunDir;
    if (!QFileInfo(ramrun).isDir())
        return QStringLiteral("no ram-run folder %1 in %2 (vossel-make-samples writes one; --ramrun-dir names "
                              "another)")
            .arg(ramrun, QDir::currentPath());
    const QString usbSim = QString::fromLocal8Bit(qgetenv("VOSSEL_USB_SIM"));
    const bool usbPorts = std::any_of(options.ports.cbegin(), options.ports.cend(), IsUsbPortName);
    if (usbPorts && !usbSim.isEmpty() && !QFileInfo(usbSim).exists())
        return QStringLiteral("VOSSEL_USB_SIM names %1, where no simulated USB bus listens (vossel-sim --usb "
                              "--port-dir DIR makes DIR/usb.sock)")
            .arg(usbSim);
    return UnwritableFile(options.jsonReport, "report");
}

QList<PortProgress> Snapshot(const FlashBatch& batch)
{
    QList<PortProgress> list;
    for (const auto& run : batch.runs()) {
        PortProgress p;
        p.port = run->outcome().port;
        p.step = run->step();
        p.percent = run->percent();
        p.finished = run->isFinished();
        if (p.finished)
            p.outcome = run->outcome().passed() || run->outcome().message.isEmpty()
                            ? ResultWord(run->outcome().result)
                            : ResultWord(run->outcome().result) + QStringLiteral(": ") + run->outcome().message;
        list << p;
    }
    return list;
}

int ExitCode(const QList<PortOutcome>& outcomes)
{
    if (TerminationRequests::count() > 0)
        return TerminationRequests::exitStatus();
    for (const PortOutcome& o : outcomes)
        if (o.refused)
            return EXIT_USAGE;
    for (const PortOutcome& o : outcomes)
        if (!o.passed())
            return EXIT_FAILED;
    return EXIT_PASSED;
}

void MarkCanceled(PortOutcome& outcome)
{
    outcome.result = PortOutcome::Canceled;
    outcome.code = TARGET_ERR_CANCELED;
    outcome.message.clear();
}

// The summary table, the JSON report and the end of the run log; the
// program's exit status.
int Conclude(const QList<PortOutcome>& outcomes, const ToolSettings& settings, const FlashOptions& options,
             RunLog& log, const QStringList& notes)
{
    std::printf("\n%s", qPrintable(SummaryTable(outcomes)));
    std::fflush(stdout);
    int code = ExitCode(outcomes);
    if (!options.jsonReport.isEmpty()) {
        const BatchFacts facts{settings.mode == ToolSettings::UpgradeMode ? QStringLiteral("upgrade")
                                                                          : QStringLiteral("download"),
                               settings.lodFname, log.isOpen() ? log.fileName() : QString(), notes};
        QFile json(options.jsonReport);
        if (!json.open(QIODevice::WriteOnly | QIODevice::Truncate) || json.write(JsonReport(facts, outcomes)) < 0) {
            std::fprintf(stderr, "vossel-flash: cannot write the report %s\n", qPrintable(options.jsonReport));
            if (code == EXIT_PASSED)
                code = EXIT_FAILED;
        }
    }
    log.close();
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    // Made here, on the main thread, before any port opens: the workers' signals
    // and TCP connections need it.
    QCoreApplication app(argc, argv);
    // From the start: a request during the set-up still gets the batch's report.
    TerminationRequests terminationRequests;
    FlashOptions options;
    QString message;
    switch (ParseFlashOptions(app.arguments().mid(1), options, message)) {
    case ParseResult::Error: return Usage(message);
    case ParseResult::Help: std::fputs(qPrintable(message), stdout); return EXIT_PASSED;
    case ParseResult::Run: break;
    }

    QFile trace(options.traceFile);
    if (!options.traceFile.isEmpty()) {
        if (!trace.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            return InputError(
                QStringLiteral("cannot write the trace file %1: %2").arg(options.traceFile, trace.errorString()));
        traceFile = &trace;
    }
    qInstallMessageHandler(TraceHandler);

    // The settings as the GUI starts with them, then this run's changes, in memory only.
    ToolSettings settings(options.mode);
    const bool settingsFile = QFileInfo::exists(settings.fileName());
    settings.load();
    if (!settings.applyOverrides(options.settings, &message))
        return Usage(message);
    message = SerialNumberMisuse(settings, options);
    if (!message.isEmpty())
        return Usage(message);
    message = MissingRunInput(settings, options);
    if (!message.isEmpty())
        return InputError(message);

    // As the GUI's Start: the run log first, so that an input error is logged too.
    RunLog log;
    const QString logName = options.logFile.isEmpty() ? RunLog::DefaultName(settings.mode) : options.logFile;
    // Added to, never wiped: two batches started in the same second share the default name.
    if (!log.open(logName, RunLog::Append))
        return InputError(QStringLiteral("cannot write the run log %1 in %2").arg(logName, QDir::currentPath()));
    // Every run reads the factory block, which the station file describes.
    message = StationFileProblem();
    if (!message.isEmpty()) {
        log.append(QStringLiteral("Error: %1").arg(message));
        return InputError(message);
    }
    // The unit records before any input is read: a journal that cannot be used stops every run.
    UnitRecords records;
    const QString station = UnitRecords::StationName(options.station.isEmpty() ? settings.stationName : options.station);
    if (!records.open(station, options.database.isEmpty() ? settings.unitDatabase : options.database, &message)) {
        log.append(QStringLiteral("Error: %1").arg(message));
        return InputError(message);
    }
    InputSet inputs;
    QString logLine;
    if (!inputs.load(&settings, &message, &logLine)) {
        if (!logLine.isEmpty())
            log.append(logLine);
        return InputError(message);
    }
    records.beginBatch(settings, inputs);

    ProgressDisplay display(stdout, isatty(STDOUT_FILENO) == 1);
    if (!settingsFile)
        display.note(QStringLiteral("No %1 in %2: the tool's defaults are used").arg(settings.fileName(), QDir::currentPath()));
    const QStringList notes = settings.rangeNotes() + inputs.notes();
    for (const QString& note : notes) {
        display.note(note);
        log.append(note);
    }
    display.note(QStringLiteral("%1 mode, %2 port(s)%3")
                     .arg(settings.mode == ToolSettings::UpgradeMode ? QStringLiteral("Upgrade")
                                                                     : QStringLiteral("Download"))
                     .arg(options.ports.size())
                     .arg(inputs.inputs().firmware ? QStringLiteral(", firmware %1").arg(settings.lodFname)
                                                   : QString()));
    FlashBatch batch(options.ports, &settings, log.isOpen() ? &log : nullptr, &records);
    for (const auto& run : batch.runs())
        run->setRamrunDir(options.ramrunDir);
    QElapsedTimer clock;
    clock.start();
    const auto conclude = [&](const QList<PortOutcome>& outcomes) {
        return Conclude(outcomes, settings, options, log, notes);
    };
    QObject::connect(&terminationRequests, &TerminationRequests::requested, &app, [&](int count) {
        if (count == 1) {
            display.note(QStringLiteral("Interrupted: stopping every port ..."));
            log.append(QStringLiteral("Interrupted: every port is stopped"));
            batch.cancel();
            return;
        }
        // Asked twice: what is known goes out now, the runs still going as canceled.
        display.note(QStringLiteral("Interrupted again: ending at once"));
        log.append(QStringLiteral("Interrupted again: the program ends without waiting for the ports"));
        QList<PortOutcome> outcomes = batch.outcomes();
        for (int i = 0; i < outcomes.size(); ++i)
            if (!batch.runs()[std::size_t(i)]->isFinished())
                MarkCanceled(outcomes[i]);
        std::fflush(stdout);
        std::_Exit(conclude(outcomes));
    });
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, [&] { display.update(Snapshot(batch), clock.elapsed() / 1000.0); });
    QObject::connect(&batch, &FlashBatch::finishedAll, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    refresh.start(REFRESH_MS);
    batch.start(inputs.inputs(), options.serials);
    // A request that came during the set-up is delivered once the loop runs;
    // no port starts its run before that.
    if (TerminationRequests::count() > 0)
        batch.cancel();
    app.exec();
    refresh.stop();
    display.update(Snapshot(batch), clock.elapsed() / 1000.0);
    records.writer().flush();
    const int code = conclude(batch.outcomes());
    qInstallMessageHandler(nullptr);
    return code;
}
