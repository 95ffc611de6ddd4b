// Many ports in the window: the download tool's real main window (offscreen)
// runs a batch on modules that a vossel-sim child process serves in realistic
// timing, first one port alone, then N at once (default 64), as an operator
// would: the scanner finds them, Start, the batch to its end.
//
//   gui_batch_bench [--ports N]
//
// Prints, for the N-port batch:
//  - the CPU time of this process (window, scanner, workers, their serial
//    I/O; the modules are another process) over the batch, in % of one core
//    (goal <= 5 %);
//  - the longest an input event (a key press on the port table, posted every
//    100 ms) waited before the window handled it (goal <= 50 ms);
//  - every row's run time against the one port's (goal <= 1.05).

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

#include "download/download_main_window.h"
#include "download/download_worker.h"
#include "download/port_controller.h"
#include "download/port_table_model.h"
#include "download/tool_settings.h"
#include "tools/sample_data.h"

namespace {

constexpr int InputEveryMs = 100;
constexpr int BatchLimitMs = 30 * 60 * 1000;

struct ProcessUsage {
    double userSeconds = 0;
    double systemSeconds = 0;
    long switches = 0; // voluntary and forced context switches of all threads

    static ProcessUsage now()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return {usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
                usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6, usage.ru_nvcsw + usage.ru_nivcsw};
    }
    ProcessUsage operator-(const ProcessUsage& before) const
    {
        return {userSeconds - before.userSeconds, systemSeconds - before.systemSeconds, switches - before.switches};
    }
    double cpuSeconds() const { return userSeconds + systemSeconds; }
};

// Measures how long posted key presses wait for the window: each carries the
// time it was posted; the filter on the table sees it when it is handled.
class InputLatency : public QObject {
public:
    explicit InputLatency(QWidget* target) : target_(target)
    {
        target_->installEventFilter(this);
        connect(&timer_, &QTimer::timeout, this, &InputLatency::post);
        timer_.start(InputEveryMs);
        clock_.start();
    }
    qint64 worstMs() const { return worstMs_; }
    int handled() const { return handled_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == target_ && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift) {
            const auto posted = static_cast<qint64>(static_cast<QKeyEvent*>(event)->timestamp());
            worstMs_ = std::max(worstMs_, clock_.elapsed() - posted);
            ++handled_;
            return true;
        }
        return false;
    }

private:
    void post()
    {
        auto* press = new QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
        press->setTimestamp(static_cast<quint64>(clock_.elapsed()));
        QCoreApplication::postEvent(target_, press);
    }

    QWidget* target_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 worstMs_ = 0;
    int handled_ = 0;
};

// Waits in an event loop, as the tool's own does, until `done` holds: QTest's
// waiting sleeps in slices and would hold the window's events back meanwhile.
template <typename Predicate>
bool WaitInEventLoop(Predicate done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(200);
    if (!done())
        loop.exec();
    return done();
}

struct BatchFigures {
    double wallSeconds = 0;
    ProcessUsage usage;
    qint64 worstInputMs = 0;
    QList<qint64> rowMs; // each row's run, as its worker timed it
    int passed = 0;
};

// vossel-sim with `ports` modules published in `portDir`; false when it does not come up.
bool StartSimulator(QProcess& sim, int ports, const QString& portDir)
{
    sim.start(QStringLiteral(VOSSEL_SIM_PROGRAM), {"--ports", QString::number(ports), "--timing", "realistic",
                                                  "--port-dir", portDir});
    QString banner;
    while (!banner.contains(QStringLiteral("ready\n")) && sim.waitForReadyRead(60000))
        banner += QString::fromUtf8(sim.readAllStandardOutput());
    return banner.contains(QStringLiteral("ready\n"));
}

bool RunBatch(int ports, BatchFigures& figures)
{
    QTemporaryDir portDir;
    QProcess sim;
    if (!StartSimulator(sim, ports, portDir.path())) {
        std::fprintf(stderr, "vossel-sim did not start: %s\n", sim.readAllStandardError().constData());
        return false;
    }
    qputenv("VOSSEL_PORT_DIRS", portDir.path().toLocal8Bit());
    bool ok = false;
    {
        DownloadMainWindow window(nullptr, ToolSettings::DownloadMode);
        window.show();
        PortTableModel* model = window.model();
        if (!QTest::qWaitFor([&] { return model->rowCount() == ports; }, 120000)) {
            std::fprintf(stderr, "the scanner found %d of %d ports\n", model->rowCount(), ports);
        } else {
            InputLatency input(window.findChild<QTableView*>());
            const ProcessUsage before = ProcessUsage::now();
            QElapsedTimer wall;
            wall.start();
            window.findChild<QPushButton*>(QStringLiteral("pbStart"))->click();
            ok = WaitInEventLoop([&] { return window.runState() == DownloadMainWindow::Ready; }, BatchLimitMs);
            figures.wallSeconds = wall.elapsed() / 1000.0;
            figures.usage = ProcessUsage::now() - before;
            figures.worstInputMs = input.worstMs();
            for (int row = 0; row < model->rowCount(); ++row) {
                const DownloadRunFacts facts = model->port(row)->worker()->lastRun();
                figures.rowMs << facts.elapsedMs;
                figures.passed += facts.code == 0 ? 1 : 0;
            }
        }
    }
    sim.terminate();
    sim.waitForFinished(30000);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption portsOption(QStringLiteral("ports"), QStringLiteral("Ports at once."), QStringLiteral("N"),
                                         QStringLiteral("64"));
    parser.addOption(portsOption);
    parser.process(app);
    const int ports = parser.value(portsOption).toInt();
    if (ports < 1) {
        std::fprintf(stderr, "usage: gui_batch_bench [--ports N]\n");
        return 2;
    }
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    // The window works in the current directory, as the tool does.
    QTemporaryDir work;
    QString error;
    if (!work.isValid() || !samples::WriteSamples(work.path(), samples::SampleOptions{}, &error) ||
        !QDir::setCurrent(work.path())) {
        std::fprintf(stderr, "samples: %s\n", qPrintable(error));
        return 1;
    }
    ToolSettings settings(ToolSettings::DownloadMode);
    settings.lodFname = QStringLiteral("firmware.lod");
    settings.comAutoStart = false; // a batch that ends by itself
    settings.startDelay = 0;
    qputenv("DUMP_INTERNAL_SETTING", "1"); // the keys used only inside the tool too
    settings.save();
    qunsetenv("DUMP_INTERNAL_SETTING");

    BatchFigures one, many;
    if (!RunBatch(1, one) || one.passed != 1) {
        std::printf("one port: FAILED\n");
        return 1;
    }
    std::printf("one port alone: %.1f s\n", one.rowMs.value(0) / 1000.0);
    std::fflush(stdout);
    if (!RunBatch(ports, many)) {
        std::printf("%d ports: the batch did not end\n", ports);
        return 1;
    }
    const qint64 slowest = *std::max_element(many.rowMs.begin(), many.rowMs.end());
    const double cpuPercent = 100.0 * many.usage.cpuSeconds() / many.wallSeconds;
    std::printf("%d ports at once: %d passed in %.1f s\n", ports, many.passed, many.wallSeconds);
    std::printf("  process CPU %.2f s over the batch: %.1f %% of one core (goal <= 5 %%)\n", many.usage.cpuSeconds(),
                cpuPercent);
    std::printf("    user %.2f s, system %.2f s, %ld context switches (%.0f a second a port)\n", many.usage.userSeconds,
                many.usage.systemSeconds, many.usage.switches, many.usage.switches / many.wallSeconds / ports);
    std::printf("  input events: the longest waited %lld ms (goal <= 50 ms)\n", static_cast<long long>(many.worstInputMs));
    std::printf("  slowest row %.1f s: %.3f x one port alone (goal <= 1.05)\n", slowest / 1000.0,
                static_cast<double>(slowest) / static_cast<double>(one.rowMs.value(0)));
    return many.passed == ports ? 0 : 1;
}
