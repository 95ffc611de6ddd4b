// The download tool's whole production run, as vossel-flash drives it, against
// its ideal time: a download-mode run of a 4 MiB flash (firmware, audio data,
// generated serial numbers, station flag) into one simulated module in
// realistic timing, then into N at once (default 8).
//
//   production_bench [--ports N] [--firmware-bytes BYTES] [--baud RATE] [--link serial|tcp|usb]
//
// --link runs the modules on pseudo-terminals (the default), as debug-host
// servers on loopback (the line costs nothing) or as devices on the
// simulator's USB bus (full-speed bulk; a chunk travels only once the one
// before it is in the flash, and the chip's restart into its USB monitor
// takes the device off the bus and back). Over TCP and USB no write is read
// back.
//
// Each phase is printed with its bound: monitor and ram-run (two monitor
// entries, one when the port opens and one by the ram-run loader, each with
// the chip's settle pause, and the ram-run image and the factory block read on
// the line), program (the two-slot pipeline of the whole flash, shared with
// flash_bench), verify (nothing but short FCS lists travel, so no bound of its
// own), calibration (the two overwrites around the RF calibration, on the line
// and in the flash) and factory (the block on the line and its overwrite). The
// whole run's bound is their sum; goal: measured <= 1.05 x bound (1.03 over
// TCP and USB, where nothing is read back), and with N
// ports every port <= 1.05 x the single port's time.
//
// Then the same run with skipUnchanged=1 on three modules: one that holds
// already what Program writes (goal: its program phase <= 5 % of the full
// program above), one that differs in one 64 KiB chunk (goal: <= the bound of
// that chunk plus the check), and a blank one (goal: <= 1.02 x the full
// program; the erased parts of the flash are found blank and not erased).

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/flash_bound.h"
#include "cli/flash_batch.h"
#include "download/download_inputs.h"
#include "download/download_worker.h"
#include "download/tool_settings.h"
#include "factory/calib_area.h"
#include "factory/factory_block.h"
#include "image/flash_info.h"
#include "image/lod_data.h"
#include "image/monitor_sequence.h"
#include "sim/sim_module.h"
#include "sim/usb/usb_bus.h"
#include "tools/sample_data.h"

namespace {

enum class Link { Serial, Tcp, Usb };

struct Options {
    int ports = 8;
    unsigned int firmwareBytes = 0; // 0: up to the user-data area
    int baud = 921600;
    Link link = Link::Serial;
};

// What the line costs in the bounds.
struct Line {
    int rate;          // in ten bit times per byte
    double factor;     // 0: the line costs nothing
    bool oneAtATime;   // a chunk travels once the one before it is in the flash
    double restartsMs; // the chip's restarts off the bus and back, once per run
};

Line LineOf(const Options& o)
{
    switch (o.link) {
    case Link::Tcp: return {o.baud, 0.0, false, 0.0};
    case Link::Usb: {
        // The realistic module leaves the bus 100 ms after its restart into
        // the USB monitor and comes back 800 ms later.
        return {bench::USB_FULL_SPEED_BAUD, 1.0, true, 100.0 + 800.0};
    }
    case Link::Serial: break;
    }
    return {o.baud, 1.0, false, 0.0};
}

vsim::UsbHost* usbBus = nullptr;
int usbPortsUsed = 0;

struct Phase {
    const char* name;
    QList<int> steps;
    double boundMs;
};

double LineMs(double bytes, const Line& line)
{
    return line.factor * bench::LineMs(bytes, line.rate);
}

// One overwrite command: its bytes on the line, then the flash work.
double OverwriteMs(unsigned int offset, unsigned int size, const vsim::FlashTiming& timing, const Line& line)
{
    return LineMs(size, line) + timing.overwriteDurationMs(offset, size);
}

// The verify's list (one entry per 32 KiB) on the line, written and read back,
// and the programmer reading the whole flash to check it.
double VerifyMs(unsigned int flashSize, const vsim::FlashTiming& timing, const Line& line)
{
    const double entries = flashSize / 32768.0;
    return timing.checkDurationMs(flashSize) + LineMs(2.0 * entries * 12, line);
}

// Bounds of the phases of one run.
std::vector<Phase> Phases(const LodData& firmware, unsigned int ramrunBytes, const Line& line)
{
    using S = DownloadWorker::Step;
    FlashInfo f;
    f.loadFromLodHeader(*firmware.getHeader());
    const vsim::FlashTiming timing = vsim::FlashTiming::realistic();
    // The debug host's settle pauses belong to the serial line and TCP; over USB the restart takes their place.
    const double settle = line.restartsMs > 0 ? line.restartsMs : 2.0 * monitor::DebugHostRestartSettleMs;
    const double monitor = settle + LineMs(ramrunBytes + factory_block::SIZE, line);
    const double program = bench::BoundMs(bench::WholeFlashChunks(firmware, f.flashSize), timing, line.rate,
                                          line.factor, line.oneAtATime);
    // The audio part in front of the RF calibration, and what follows the RF data it covers.
    const unsigned int rfOffset = f.calibRfBase - f.calibBase, tail = rfOffset + calib_area::RF_COVERED_SIZE;
    const double calibration = OverwriteMs(f.calibBase, rfOffset, timing, line) +
                               OverwriteMs(f.calibBase + tail, f.calibSize - tail, timing, line);
    const double factory = OverwriteMs(f.factSettingsBase, factory_block::SIZE, timing, line);
    return {
        {"monitor and ram-run", {S::StepOpenPort, S::StepRamRun}, monitor},
        {"program", {S::StepProgram}, program},
        {"verify", {S::StepVerify}, VerifyMs(f.flashSize, timing, line)},
        {"calibration", {S::StepAudioData}, calibration},
        {"factory", {S::StepInitFactoryData, S::StepWriteSn, S::StepWriteFlags, S::StepUpdateFactoryData}, factory},
    };
}

double PhaseMs(const PortOutcome& o, const Phase& phase)
{
    double ms = 0;
    for (const StepSpan& s : o.steps)
        if (phase.steps.contains(s.step))
            ms += static_cast<double>(s.endMs - s.startMs);
    return ms;
}

double Ratio(double measured, double bound)
{
    return bound > 0 ? measured / bound : 0.0;
}

// N modules, one batch of N ports through the download worker; false when a
// module does not start. Every module's flash starts as `held` when it is given.
bool RunBatch(int ports, const Options& o, ToolSettings& settings, const DownloadInputs& inputs,
              QList<PortOutcome>& outcomes, const std::vector<unsigned char>* held = nullptr)
{
    std::vector<std::unique_ptr<vsim::Module>> modules;
    QStringList names;
    for (int i = 0; i < ports; ++i) {
        vsim::ModuleOptions options;
        options.timing = vsim::Timing::Realistic;
        options.baudRate = o.baud;
        options.recordWire = false;
        if (o.link == Link::Tcp)
            options.tcpPort = 0;
        if (o.link == Link::Usb) {
            options.usb.bus = usbBus;
            options.usb.ports = {std::uint8_t(++usbPortsUsed)};
        }
        modules.push_back(std::make_unique<vsim::Module>(options));
        std::string error;
        if (!modules.back()->start(&error)) {
            std::fprintf(stderr, "module: %s\n", error.c_str());
            return false;
        }
        if (held)
            modules.back()->setFlash(0, *held);
        names << QString::fromStdString(modules.back()->portPath());
    }
    FlashBatch batch(names, &settings, nullptr);
    QObject::connect(&batch, &FlashBatch::finishedAll, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    batch.start(inputs, {});
    QCoreApplication::exec();
    outcomes = batch.outcomes();
    return true;
}

void PrintSingle(const PortOutcome& o, const std::vector<Phase>& phases, double goal)
{
    double whole = 0;
    for (const Phase& p : phases) {
        const double ms = PhaseMs(o, p);
        whole += p.boundMs;
        if (p.boundMs > 0)
            std::printf("  %-20s %9.1f ms  bound %9.1f ms  ratio %.3f\n", p.name, ms, p.boundMs, Ratio(ms, p.boundMs));
        else
            std::printf("  %-20s %9.1f ms\n", p.name, ms);
    }
    std::printf("  %-20s %9lld ms  bound %9.1f ms  ratio %.3f (goal <= %.2f)\n", "whole run",
                static_cast<long long>(o.timeMs), whole, Ratio(static_cast<double>(o.timeMs), whole), goal);
}

struct SkipCase {
    const char* name;
    std::vector<unsigned char> held;
    double boundMs;
    const char* goal;
};

// The program phase of one port with skipping on, against its bound; false when the run failed.
bool RunSkipCases(const Options& options, ToolSettings& settings, const DownloadInputs& inputs,
                  const std::vector<SkipCase>& cases, const Phase& program)
{
    settings.skipUnchanged = true;
    bool ok = true;
    for (const SkipCase& c : cases) {
        QList<PortOutcome> outcome;
        if (!RunBatch(1, options, settings, inputs, outcome, &c.held) || !outcome[0].passed()) {
            std::printf("  %-34s FAILED %s\n", c.name, outcome.isEmpty() ? "" : qPrintable(outcome[0].message));
            ok = false;
            continue;
        }
        const double ms = PhaseMs(outcome[0], program);
        std::printf("  %-34s program %9.1f ms  %d of %d blocks unchanged  bound %9.1f ms  ratio %.3f (%s)\n",
                    c.name, ms, outcome[0].blocksUnchanged, outcome[0].blocks, c.boundMs, Ratio(ms, c.boundMs),
                    c.goal);
    }
    settings.skipUnchanged = false;
    return ok;
}

bool Parse(const QStringList& args, Options& o)
{
    QCommandLineParser parser;
    const QCommandLineOption ports(QStringLiteral("ports"), QStringLiteral("Ports at once."), QStringLiteral("N"));
    const QCommandLineOption bytes(QStringLiteral("firmware-bytes"), QStringLiteral("Flash bytes the firmware covers."),
                                   QStringLiteral("BYTES"));
    const QCommandLineOption baud(QStringLiteral("baud"), QStringLiteral("Line rate."), QStringLiteral("RATE"));
    const QCommandLineOption link(QStringLiteral("link"), QStringLiteral("serial, tcp or usb."), QStringLiteral("LINK"));
    parser.addOptions({ports, bytes, baud, link});
    if (!parser.parse(args) || !parser.positionalArguments().isEmpty())
        return false;
    const QString linkName = parser.value(link);
    if (linkName == QLatin1String("tcp"))
        o.link = Link::Tcp;
    else if (linkName == QLatin1String("usb"))
        o.link = Link::Usb;
    else if (!linkName.isEmpty() && linkName != QLatin1String("serial"))
        return false;
    bool ok = true;
    const auto number = [&](const QCommandLineOption& option, auto& field) {
        if (parser.isSet(option))
            field = static_cast<std::remove_reference_t<decltype(field)>>(parser.value(option).toUInt(&ok, 0));
        return ok;
    };
    return number(ports, o.ports) && number(bytes, o.firmwareBytes) && number(baud, o.baud) && o.ports > 0 &&
           o.baud > 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!Parse(app.arguments(), options)) {
        std::fprintf(stderr, "usage: production_bench [--ports N] [--firmware-bytes BYTES] [--baud RATE] "
                             "[--link serial|tcp|usb]\n");
        return 2;
    }
    QTemporaryDir busDir;
    std::unique_ptr<vsim::UsbBus> bus;
    if (options.link == Link::Usb) {
        std::string error;
        bus = vsim::UsbBus::create(busDir.filePath(QStringLiteral("usb.sock")).toStdString(), &error);
        if (!bus) {
            std::fprintf(stderr, "usb bus: %s\n", error.c_str());
            return 1;
        }
        usbBus = bus.get();
        qputenv("VOSSEL_USB_SIM", QByteArray::fromStdString(bus->socketPath()));
    }
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    // The worker works in the current directory, as the tool does.
    QTemporaryDir work;
    samples::SampleOptions sampleOptions;
    const samples::SampleLayout layout = samples::LayoutFor(sampleOptions.flashSize);
    sampleOptions.firmwareBytes = options.firmwareBytes ? options.firmwareBytes : layout.userDataBase;
    QString error;
    if (!work.isValid() || !samples::WriteSamples(work.path(), sampleOptions, &error) ||
        !QDir::setCurrent(work.path())) {
        std::fprintf(stderr, "samples: %s\n", qPrintable(error));
        return 1;
    }
    ToolSettings settings(ToolSettings::DownloadMode);
    const QMap<QString, QString> overrides{
        {QStringLiteral("lodFname"), QStringLiteral("firmware.lod")}, {QStringLiteral("cfpFname"), QStringLiteral("audio.cfp")},
        {QStringLiteral("startDelay"), QStringLiteral("0")},         {QStringLiteral("writeMBSN"), QStringLiteral("1")},
        {QStringLiteral("writePSN"), QStringLiteral("1")},           {QStringLiteral("snAutoGen"), QStringLiteral("1")},
        {QStringLiteral("isPhaseCheck"), QStringLiteral("1")},       {QStringLiteral("currentStation"), QStringLiteral("FT")},
        {QStringLiteral("useUsb"), options.link == Link::Usb ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("useCom"), options.link == Link::Usb ? QStringLiteral("0") : QStringLiteral("1")}};
    InputSet inputs;
    if (!settings.applyOverrides(overrides, &error) || !inputs.load(&settings, &error, nullptr)) {
        std::fprintf(stderr, "inputs: %s\n", qPrintable(error));
        return 1;
    }
    const Line line = LineOf(options);
    const auto ramrun = samples::MakeRamrun(vsim::ChipFamily::Chip8809,
                                            options.link == Link::Usb ? vsim::RAMRUN_LINK_USB : vsim::RAMRUN_LINK_HOST,
                                            sampleOptions);
    const std::vector<Phase> phases = Phases(*inputs.inputs().firmware, ramrun->dataSize(), line);

    const char* linkWords[] = {"serial line", "debug-host server on loopback", "simulated USB bus"};
    std::printf("download-mode production run, %u KiB flash, firmware over %u KiB, %s at %d baud, realistic timing\n",
                sampleOptions.flashSize / 1024, sampleOptions.firmwareBytes / 1024,
                linkWords[static_cast<int>(options.link)], options.link == Link::Serial ? options.baud : line.rate);
    QList<PortOutcome> single;
    if (!RunBatch(1, options, settings, inputs.inputs(), single) || !single[0].passed()) {
        std::printf("one port: FAILED %s\n", single.isEmpty() ? "" : qPrintable(single[0].message));
        return 1;
    }
    std::printf("one port:\n");
    // Without read-backs, TCP and USB come closer to their bounds.
    PrintSingle(single[0], phases, options.link == Link::Serial ? 1.05 : 1.03);

    FlashInfo layoutInfo;
    layoutInfo.loadFromLodHeader(*inputs.inputs().firmware->getHeader());
    const vsim::FlashTiming timing = vsim::FlashTiming::realistic();
    const double fullProgram = PhaseMs(single[0], phases[1]);
    const bench::CheckLine checkLine{line.rate, line.factor, options.link == Link::Serial};
    const double check = bench::SkipCheckMs(layoutInfo.flashSize / bench::CHUNK, timing, checkLine);
    const std::vector<unsigned char> same = bench::WholeFlashBytes(*inputs.inputs().firmware, layoutInfo.flashSize);
    std::vector<unsigned char> oneChanged = same;
    oneChanged[bench::CHUNK + 0x100] ^= 0x01;
    const std::vector<bench::Chunk> chunks = bench::WholeFlashChunks(*inputs.inputs().firmware, layoutInfo.flashSize);
    const double oneChunk = bench::BoundMs({chunks[1]}, timing, line.rate, line.factor, line.oneAtATime);
    std::printf("with skipUnchanged=1 (the check alone: bound %.1f ms):\n", check);
    if (!RunSkipCases(options, settings, inputs.inputs(),
                      {{"module holding the same image", same, 0.05 * fullProgram, "goal <= 1, 5 % of a full program"},
                       {"one 64 KiB chunk changed", oneChanged, oneChunk + check, "goal <= 1, one chunk plus the check"},
                       {"blank module", std::vector<unsigned char>(layoutInfo.flashSize, 0xFF), 1.02 * fullProgram,
                        "goal <= 1, 1.02 x without skipping"}},
                      phases[1]))
        return 1;
    if (options.ports < 2)
        return 0;

    QList<PortOutcome> many;
    if (!RunBatch(options.ports, options, settings, inputs.inputs(), many))
        return 1;
    const double one = static_cast<double>(single[0].timeMs);
    double worst = 0;
    bool allPassed = true;
    for (const PortOutcome& o : many) {
        const double ratio = o.timeMs / one;
        worst = std::max(worst, ratio);
        allPassed = allPassed && o.passed();
        std::printf("  %-12s %8lld ms  %.3f x one port%s\n", qPrintable(o.port), static_cast<long long>(o.timeMs),
                    ratio, o.passed() ? "" : qPrintable(QStringLiteral("  FAILED: ") + o.message));
    }
    std::printf("%d ports at once: worst %.3f x one port (goal <= 1.05)\n", options.ports, worst);
    return allPassed ? 0 : 1;
}
