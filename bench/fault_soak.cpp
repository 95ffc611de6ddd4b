// Production runs on simulated modules in fast timing, each module with a
// random fault of the simulator (or none), through the DownloadWorker that the
// GUI and vossel-flash share (the download build's run: whole flash, audio
// data, factory block with serial numbers). Every run is judged:
//   - a run reported passed must leave the module's flash holding the image
//     and the audio data (anything else is a false pass, the worst defect);
//   - it ends within the time limit its fault implies;
//   - the port works again: a clean run after any other run passes;
//   - the process keeps no file descriptors or threads from finished runs.
//
//   fault_soak [--runs N] [--ports P] [--seed S] [--fault RULE]
//
// Each port keeps one name (COM<n> in a private port directory) while every run
// plugs a fresh module with its fault in behind it. Exits non-zero on a false
// pass, a run over its limit, a port that did not work again, or a leak.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/soak/drop_debug_messages.h"
#include "bench/soak/soak_fault.h"
#include "bench/soak/soak_run.h"
#include "image/chip_info.h"
#include "image/lod_data.h"
#include "image/lod_packet.h"
#include "sim/module_bay.h"
#include "tools/flash_image_match.h"
#include "tools/sample_data.h"

namespace {

// Small modules keep a run short: the download build rewrites the whole flash.
constexpr std::uint32_t FlashSize = 256 * 1024;

struct Options {
    int runs = 200;
    int ports = 2;
    std::uint64_t seed = 1;
    std::string fault; // every run gets this rule instead of a drawn one
};

bool ParseOptions(const QCoreApplication& app, Options& o)
{
    QCommandLineParser parser;
    parser.setApplicationDescription("Production runs on simulated modules with random faults, each run judged.");
    parser.addHelpOption();
    parser.addOption({"runs", "Number of runs (default 200).", "N", "200"});
    parser.addOption({"ports", "Ports running at once (default 2).", "P", "2"});
    parser.addOption({"seed", "Seed of the fault draw (default 1).", "S", "1"});
    parser.addOption({"fault", "Give every run this fault rule instead of a drawn one (to repeat a finding).", "RULE"});
    parser.process(app);
    bool ok1 = false, ok2 = false, ok3 = false;
    o.runs = parser.value("runs").toInt(&ok1);
    o.ports = parser.value("ports").toInt(&ok2);
    o.seed = parser.value("seed").toULongLong(&ok3);
    o.fault = parser.value("fault").toStdString();
    if (!ok1 || !ok2 || !ok3 || o.runs < 1 || o.ports < 1 || o.ports > 64) {
        std::fprintf(stderr, "fault_soak: --runs and --ports take positive numbers (at most 64 ports), --seed a number\n");
        return false;
    }
    return true;
}

// Resources of this process that a finished run must give back.
struct Resources {
    int fds = 0;
    int threads = 0;
    long rssKb = 0;
};

Resources Measure()
{
    Resources r;
    r.fds = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            r.threads = std::stoi(line.substr(8));
        else if (line.rfind("VmRSS:", 0) == 0)
            r.rssKb = std::stol(line.substr(6));
    }
    return r;
}

// Bytes from flash offset 0 to the image's end, each unlike the image's byte there.
std::vector<std::uint8_t> UnlikeImage(const LodData& image)
{
    std::vector<std::uint8_t> bytes;
    for (const LodPacket* p : image.packets()) {
        const unsigned int offset = ChipInfo::flashOffset(p->baseAddress);
        bytes.resize(std::max<std::size_t>(bytes.size(), offset + p->size()), 0x5A);
        for (qsizetype i = 0; i < p->data.size(); ++i)
            for (int b = 0; b < 4; ++b)
                bytes[offset + 4 * i + b] = std::uint8_t(~(p->data[i] >> (8 * b)));
    }
    return bytes;
}

std::uint32_t ImageEnd(const LodData& image)
{
    std::uint32_t end = 0;
    for (const LodPacket* p : image.packets())
        end = std::max(end, ChipInfo::flashOffset(p->baseAddress) + p->size());
    return end;
}

struct Tally {
    std::mutex mutex;
    int runs = 0;
    int passed = 0;
    std::map<QString, int> failures;        // failure text, port name taken out
    std::map<std::string, std::pair<int, int>> kinds; // fault kind: runs, passes
    std::vector<std::string> falsePasses;
    std::vector<std::string> overLimit;
    std::vector<std::string> notRecovered;
    double worstRatio = 0;
    std::string worstRun;
};

struct Soak {
    Options options;
    soak::RunScale scale;
    soak::RunInputs inputs;
    const LodData* image = nullptr;
    const LodData* cfp = nullptr;
    QString portDir;
    std::atomic<int> next{0};
    Tally tally;

    void portLoop(int port);
    bool holdsInputs(const std::vector<std::uint8_t>& flash) const
    {
        return flash_match::FirstDifference(*image, flash) < 0 && flash_match::FirstDifference(*cfp, flash) < 0;
    }
    void judge(int run, int port, const soak::SoakFault& fault, const soak::RunOutcome& outcome, qint64 ms,
               const std::vector<std::uint8_t>& flash, const std::string& previousKind);
};

void Soak::portLoop(int port)
{
    const std::unique_ptr<soak::PortRun> runner = soak::CreatePortRun(inputs);
    const QString link = QDir(portDir).filePath(QStringLiteral("COM%1").arg(port));
    std::string previousKind = "none";
    const std::vector<std::uint8_t> unlike = UnlikeImage(*image);
    for (int run = next++; run < options.runs; run = next++) {
        std::mt19937_64 random(options.seed * 1000003u + std::uint64_t(run));
        soak::SoakFault fault = soak::DrawFault(random, scale);
        if (!options.fault.empty())
            fault = {options.fault.substr(0, options.fault.find(':')), options.fault, fault.limitMs};
        vsim::ModuleOptions moduleOptions;
        moduleOptions.flashSize = FlashSize;
        moduleOptions.recordWire = false;
        if (!fault.rule.empty())
            moduleOptions.faults.push_back(fault.rule);
        vsim::Module module(moduleOptions);
        std::string error;
        // Flash that differs from the image in every byte, so that only a
        // programmed flash holds the image.
        module.setFlash(0, unlike);
        if (!module.start(&error) || !vsim::PlugLink(link.toStdString(), module.portPath())) {
            std::fprintf(stderr, "fault_soak: run %d: the module does not start: %s\n", run, error.c_str());
            std::_Exit(2);
        }
        QElapsedTimer clock;
        clock.start();
        const soak::RunOutcome outcome = runner->run(link);
        const qint64 ms = clock.elapsed();
        judge(run, port, fault, outcome, ms, outcome.passed ? module.flash() : std::vector<std::uint8_t>(),
              previousKind);
        previousKind = fault.kind;
    }
}

void Soak::judge(int run, int port, const soak::SoakFault& fault, const soak::RunOutcome& outcome, qint64 ms,
                 const std::vector<std::uint8_t>& flash, const std::string& previousKind)
{
    const std::string what = "run " + std::to_string(run) + " on COM" + std::to_string(port) + " (" +
                             (fault.rule.empty() ? std::string("no fault") : fault.rule) + ")";
    std::lock_guard lock(tally.mutex);
    ++tally.runs;
    auto& kind = tally.kinds[fault.kind];
    ++kind.first;
    if (outcome.passed) {
        ++tally.passed;
        ++kind.second;
        if (!holdsInputs(flash))
            tally.falsePasses.push_back(what);
    } else {
        QString text = outcome.failure;
        text.replace(QDir(portDir).filePath(QStringLiteral("COM%1").arg(port)), QStringLiteral("COMn"));
        ++tally.failures[text.isEmpty() ? QStringLiteral("(no failure text)") : text];
        if (fault.kind == "none")
            tally.notRecovered.push_back(what + " after a run with " + previousKind + ": " + outcome.failure.toStdString());
    }
    const double ratio = double(ms) / fault.limitMs;
    if (ratio > tally.worstRatio) {
        tally.worstRatio = ratio;
        tally.worstRun = what + ": " + std::to_string(ms) + " ms against " + std::to_string(fault.limitMs) + " ms";
    }
    if (tally.runs % 500 == 0)
        std::fprintf(stderr, "fault_soak: %d runs, %d passed, %zu false passes\n", tally.runs, tally.passed,
                     tally.falsePasses.size());
    if (ms > fault.limitMs)
        tally.overLimit.push_back(what + ": " + std::to_string(ms) + " ms against " + std::to_string(fault.limitMs) +
                                  " ms");
}

// One clean run with the wire recorded gives the scale the faults are drawn on.
bool Calibrate(Soak& soak)
{
    vsim::ModuleOptions moduleOptions;
    moduleOptions.flashSize = FlashSize;
    vsim::Module module(moduleOptions);
    std::string error;
    const QString link = QDir(soak.portDir).filePath(QStringLiteral("COM0"));
    module.setFlash(0, UnlikeImage(*soak.image));
    if (!module.start(&error) || !vsim::PlugLink(link.toStdString(), module.portPath())) {
        std::fprintf(stderr, "fault_soak: the module does not start: %s\n", error.c_str());
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    const soak::RunOutcome outcome = soak::CreatePortRun(soak.inputs)->run(link);
    soak.scale.cleanMs = int(clock.elapsed());
    if (!outcome.passed || !soak.holdsInputs(module.flash())) {
        std::fprintf(stderr, "fault_soak: a clean run does not pass: %s\n", qPrintable(outcome.failure));
        return false;
    }
    soak.scale.lineBytes = module.wireReceived().size() + module.wireSent().size();
    soak.scale.imageBytes = ImageEnd(*soak.image);
    return true;
}

template <typename List>
void PrintSome(const char* title, const List& list)
{
    if (list.empty())
        return;
    std::printf("%s: %zu\n", title, list.size());
    for (std::size_t i = 0; i < list.size() && i < 20; ++i)
        std::printf("  %s\n", list[i].c_str());
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(soak::DropDebugMessages);
    QCoreApplication app(argc, argv);
    Options options;
    if (!ParseOptions(app, options))
        return 2;

    QTemporaryDir dir;
    samples::SampleOptions sampleOptions;
    sampleOptions.flashSize = FlashSize;
    sampleOptions.firmwareBytes = 96 * 1024;
    QString error;
    if (!dir.isValid() || !samples::WriteSamples(dir.path(), sampleOptions, &error)) {
        std::fprintf(stderr, "fault_soak: no sample data: %s\n", qPrintable(error));
        return 2;
    }
    // The run finds its station file (cfg/PhaseCheck.ini) in the current directory.
    QDir::setCurrent(dir.path());
    LodData firmware;
    if (!firmware.load(dir.filePath("firmware.lod"), &error)) {
        std::fprintf(stderr, "fault_soak: %s\n", qPrintable(error));
        return 2;
    }
    const std::unique_ptr<LodData> image(firmware.clone());
    image->mergeForFlash();
    LodData cfp;
    if (!cfp.load(dir.filePath("audio.cfp"), &error)) {
        std::fprintf(stderr, "fault_soak: %s\n", qPrintable(error));
        return 2;
    }

    Soak soak;
    soak.options = options;
    soak.image = image.get();
    soak.cfp = &cfp;
    soak.inputs = {&firmware, image.get(), dir.filePath("firmware.lod"), dir.filePath("ramrun"), &cfp};
    soak.portDir = dir.filePath("ports");
    QDir().mkpath(soak.portDir);
    if (!Calibrate(soak))
        return 2;
    const Resources before = Measure();

    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> threads;
    for (int port = 1; port <= options.ports; ++port)
        threads.emplace_back([&soak, port] { soak.portLoop(port); });
    for (std::thread& t : threads)
        t.join();
    const qint64 totalMs = clock.elapsed();
    const Resources after = Measure();

    const Tally& t = soak.tally;
    std::printf("fault soak: %d runs on %d ports, seed %llu, %.1f s (a clean run: %d ms, %llu bytes on the line)\n",
                t.runs, options.ports, static_cast<unsigned long long>(options.seed), totalMs / 1000.0,
                soak.scale.cleanMs, static_cast<unsigned long long>(soak.scale.lineBytes));
    std::printf("%-22s %8s %8s\n", "fault", "runs", "passed");
    for (const auto& [kind, counts] : t.kinds)
        std::printf("%-22s %8d %8d\n", kind.c_str(), counts.first, counts.second);
    std::printf("failures by text:\n");
    for (const auto& [text, count] : t.failures)
        std::printf("  %6d  %s\n", count, qPrintable(text));
    std::printf("worst run time against its limit: %.2f (%s)\n", t.worstRatio, t.worstRun.c_str());
    std::printf("process: %d -> %d file descriptors, %d -> %d threads, %ld -> %ld KiB resident\n", before.fds,
                after.fds, before.threads, after.threads, before.rssKb, after.rssKb);
    PrintSome("FALSE PASSES", t.falsePasses);
    PrintSome("OVER THE TIME LIMIT", t.overLimit);
    PrintSome("PORT DID NOT WORK AGAIN", t.notRecovered);
    const bool leaked = after.fds > before.fds || after.threads > before.threads;
    if (leaked)
        std::printf("LEAK: file descriptors or threads left behind by finished runs\n");
    std::printf("%d runs, %d passed, %d failed, %zu false passes\n", t.runs, t.passed, t.runs - t.passed,
                t.falsePasses.size());
    return t.falsePasses.empty() && t.overLimit.empty() && t.notRecovered.empty() && !leaked ? 0 : 1;
}
