// The operator soak of the production tool's window (the download build):
// the real main window with its real port scanner, on simulated modules in
// fast timing published in a port directory, driven by random operator
// actions (see soak_operator.h) and judged after every action and at the end
// (see soak_judge.h).
//
//   gui_soak [--actions N] [--ports P] [--seed S]
//
// Prints the seed first, every violation as a line "violation: ...", then the
// tally; the last line is "N actions, R runs, P passed, F failed, V violations".
// Exits 1 on any violation, 2 when the bench cannot be set up.

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <cstdio>
#include <map>

#include "bench/gui_soak/modal_answers.h"
#include "bench/gui_soak/soak_judge.h"
#include "bench/gui_soak/soak_operator.h"
#include "bench/soak/drop_debug_messages.h"
#include "download/download_main_window.h"
#include "download/port_table_model.h"
#include "image/flash_info.h"
#include "image/lod_data.h"
#include "link/serial_device.h"
#include "sim/module_bay.h"
#include "tests/gui/tool_work_dir.h"
#include "tests/support/scoped_state.h"
#include "tools/sample_data.h"

namespace {

// Small modules keep a run short: the download build rewrites the whole flash.
constexpr std::uint32_t FlashSize = 256 * 1024;

struct Options {
    int actions = 1000;
    int ports = 4;
    std::uint64_t seed = 1;
};

bool ParseOptions(const QApplication& app, Options& o)
{
    QCommandLineParser parser;
    parser.setApplicationDescription("Random operator actions on the tool's window, every action judged.");
    parser.addHelpOption();
    parser.addOption({"actions", "Number of operator actions (default 1000).", "N", "1000"});
    parser.addOption({"ports", "Modules plugged at most (default 4).", "P", "4"});
    parser.addOption({"seed", "Seed of the operator's choices (default 1).", "S", "1"});
    parser.process(app);
    bool ok1 = false, ok2 = false, ok3 = false;
    o.actions = parser.value("actions").toInt(&ok1);
    o.ports = parser.value("ports").toInt(&ok2);
    o.seed = parser.value("seed").toULongLong(&ok3);
    if (!ok1 || !ok2 || !ok3 || o.actions < 0 || o.ports < 1 || o.ports > 32) {
        std::fprintf(stderr, "gui_soak: --actions takes a number, --ports 1 to 32, --seed a number\n");
        return false;
    }
    return true;
}

// Where the firmware's header puts the factory block; 0 when it does not say.
unsigned int FactoryBase(const LodData& firmware)
{
    FlashInfo layout;
    if (firmware.getHeader())
        layout.loadFromLodHeader(*firmware.getHeader());
    return layout.factSettingsBase == FlashInfo::UNKNOWN ? 0 : layout.factSettingsBase;
}

// `skip`: the machine's own serial ports, which the station leaves alone (each
// would cost every scan a probe time-out).
void WriteToolSettings(const ToolWorkDir& work, const QStringList& skip)
{
    work.writeSettings(ToolSettings::DownloadMode, [&skip](ToolSettings& s) {
        s.skipPorts = skip.join(',');
        s.lodFname = "firmware.lod";
        s.comAutoStart = false;
        s.startDelay = 20;
        s.SNDelay = 0;
        s.idlePollingInterval = 50;
        s.workPollingInterval = 100;
        s.writeMBSN = true;
        s.snAutoGen = true; // the Setup changes of the soak switch to typed numbers and back
        s.MBSNMatch = "MB";
        s.PSNMatch = "PS";
    });
}

template <typename Map>
void PrintCounts(const char* title, const Map& counts)
{
    if (counts.isEmpty())
        return;
    std::printf("%s:\n", title);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        std::printf("  %6d  %s\n", it.value(), qPrintable(it.key()));
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(soak::DropDebugMessages);
    QApplication app(argc, argv);
    Options options;
    if (!ParseOptions(app, options))
        return 2;
    std::printf("gui soak: seed %llu, %d actions, %d ports\n", static_cast<unsigned long long>(options.seed),
                options.actions, options.ports);
    std::fflush(stdout);

    ToolWorkDir work;
    samples::SampleOptions sampleOptions;
    sampleOptions.flashSize = FlashSize;
    sampleOptions.firmwareBytes = 96 * 1024;
    QString error;
    LodData firmware;
    if (!samples::WriteSamples(work.path(), sampleOptions, &error) || !QDir(work.path()).mkdir("ports") ||
        !firmware.load(work.filePath("firmware.lod"), &error)) {
        std::fprintf(stderr, "gui_soak: no sample data: %s\n", qPrintable(error));
        return 2;
    }
    const unsigned int factoryBase = FactoryBase(firmware);
    firmware.mergeForFlash();
    WriteToolSettings(work, SerialDeviceScan()); // before any module is plugged
    vsim::ModuleBay bay(work.filePath("ports").toStdString());
    const vtest::ScopedEnv portDirs("VOSSEL_PORT_DIRS", work.filePath("ports").toLocal8Bit());

    ModalAnswers answers;
    SoakBench bench;
    bench.bay = &bay;
    bench.answers = &answers;
    bench.workDir = work.path();
    bench.sockets = options.ports;
    bench.moduleOptions.flashSize = FlashSize;
    bench.moduleOptions.recordWire = false;
    SoakOperator soakOperator(bench, options.seed);
    for (int n = 1; n <= options.ports; ++n)
        if (!soakOperator.plug(n, &error)) {
            std::fprintf(stderr, "gui_soak: a module does not start: %s\n", qPrintable(error));
            return 2;
        }

    DownloadMainWindow window(nullptr, ToolSettings::DownloadMode);
    window.show();
    soakOperator.setWindow(&window);
    SoakJudge judge(&window, &firmware, factoryBase, work.filePath("log"),
                    [&soakOperator](const QString& port) { return soakOperator.pluggedAt(port); });
    soakOperator.setJudge(&judge);
    if (!QTest::qWaitFor([&] { return window.model()->rowCount() == options.ports; }, 60000)) {
        std::fprintf(stderr, "gui_soak: the window's scanner did not find the %d modules\n", options.ports);
        return 2;
    }

    std::map<std::string, std::pair<int, qint64>> actions; // count, milliseconds spent in the action
    qint64 checkMs = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= options.actions; ++i) {
        QElapsedTimer spent;
        spent.start();
        const char* name = soakOperator.act();
        auto& tally = actions[name];
        ++tally.first;
        tally.second += spent.restart();
        judge.setAction(i, name);
        judge.check();
        checkMs += spent.elapsed();
        QTest::qWait(soakOperator.pauseMs());
        if (i % 500 == 0)
            std::fprintf(stderr, "gui_soak: %d actions, %d runs, %d passed, %d violations\n", i, judge.counts().runs,
                         judge.counts().passed, judge.counts().violations);
    }
    const double seconds = clock.elapsed() / 1000.0;
    int violations = 0;
    if (!soakOperator.windDown()) {
        std::printf("violation: rows or workers still busy a minute after Stop\n");
        ++violations;
    }
    judge.finalCheck();

    const SoakCounts& c = judge.counts();
    std::printf("actions by kind (count, seconds spent in them):\n");
    for (const auto& [name, tally] : actions)
        std::printf("  %6d %7.1f  %s\n", tally.first, tally.second / 1000.0, name.c_str());
    std::printf("checks after the actions: %.1f s\n", checkMs / 1000.0);
    PrintCounts("failures by text", judge.failures());
    PrintCounts("message boxes by text", answers.messages());
    std::printf("%d canceled; %.1f s, %.1f actions/s\n", c.canceled, seconds, options.actions / seconds);
    if (answers.unexpected() > 0) {
        std::printf("violation: %d dialogs that no operator answer fits\n", answers.unexpected());
        ++violations;
    }
    violations += c.violations;
    std::printf("%d actions, %d runs, %d passed, %d failed, %d violations\n", options.actions, c.runs, c.passed,
                c.failed, violations);
    return violations == 0 ? 0 : 1;
}
