// How close the host gets to the line's limit when it programs flash through
// the simulated programmer, and how well many ports share one host.
//
//   flash_bench [--ports N] [--size BYTES] [--baud RATE] [--tcp 1] [--usb 1] [--usbdevfs 1] [--trace 1]
//
// --usb 1 runs the modules as devices on the simulator's USB bus instead of
// pseudo-terminals: the line is then full-speed bulk (19 packets of 64 bytes per
// 1 ms frame) and the bounds use that rate. --usbdevfs 1 runs them the same way
// behind usbdevfs nodes that umockdev emulates, so the host side is the real
// libusb-1.0 (the program starts itself again under umockdev's preload library).
//
// 1. One module in realistic timing: a 4 MiB image of random data, then one
//    that is half erased pattern. Each is compared with the ideal two-stage
//    pipeline of the two mailbox slots, computed from the simulator's own flash
//    timing: chunk i travels once chunk i-1 has travelled and chunk i-2's flash
//    work is done; its flash work starts once it has arrived and chunk i-1's
//    flash work is done. The payload bound counts the non-erased bytes at 10
//    bits per byte; the wire bound scales them by the framing and escaping
//    overhead measured on the wire.
// 2. N modules at once (default 8): each port's time against the single-port
//    time, and the host threads' CPU seconds per port-minute.
//
// --tcp 1: the modules are debug-host servers on loopback ports. TCP is not
// paced, so the bound is the flash timing alone (nothing counts for the line);
// every write waits for its acknowledgement on top of it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "bench/flash_bound.h"
#include "image/chip_info.h"
#include "image/flash_program.h"
#include "image/flash_programmer_protocol.h"
#include "image/lod_data.h"
#include "link/memory_access.h"
#include "sim/flash/flash_timing.h"
#include "sim/sim_module.h"
#include "sim/usb/usb_bus.h"
#ifdef VOSSEL_HAVE_USBDEVFS
#include "sim/usb/usbdevfs_testbed.h"
#endif
#include "tests/support/programmer_session.h"
#include "tools/sample_data.h"

namespace {

constexpr unsigned int FLASH = 0x88000000;
using bench::BoundMs;
using bench::CHUNK;
using bench::Chunk;
using bench::Chunks;

struct Options {
    int ports = 8;
    unsigned int size = 4 * 1024 * 1024;
    int baud = 921600;
    bool tcp = false;
    bool usb = false;
    bool usbdevfs = false;
    bool trace = false;
};

// The simulated bus when the bench runs over USB; its devices get ports 1, 2, ...
vsim::UsbHost* usbBus = nullptr;
int usbPortsUsed = 0;
bool usbBelowHub = false; // the emulated tree hangs the modules below a hub

// The rate the bounds use.
int LineRate(const Options& o)
{
    return o.usb ? bench::USB_FULL_SPEED_BAUD : o.baud;
}

std::unique_ptr<LodData> MakeImage(unsigned int size, bool halfErased, unsigned int seed)
{
    std::mt19937 random(seed);
    auto image = std::make_unique<LodData>();
    auto* packet = new LodPacket(FLASH);
    packet->data.resize(size / 4);
    const unsigned int wordsPerSub = CHUNK / FPC_SUB_BLOCKS / 4;
    for (unsigned int w = 0; w < size / 4; w += wordsPerSub) {
        // Half of the sub-blocks, chosen at random, hold nothing but the erased pattern.
        const bool erased = halfErased && (random() & 1);
        for (unsigned int i = 0; i < wordsPerSub; ++i)
            packet->data[w + i] = erased ? 0xFFFFFFFF : random();
    }
    image->addPacket(packet);
    return image;
}

double ThreadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Port {
    std::unique_ptr<vsim::Module> module;
    ProgrammerSession session;
    double programMs = 0;
    double cpuSeconds = 0;
    int result = 0;
};

bool StartPort(Port& port, const Options& o)
{
    vsim::ModuleOptions options;
    options.timing = vsim::Timing::Realistic;
    options.baudRate = o.baud;
    if (o.tcp)
        options.tcpPort = 0;
    if (usbBus) {
        options.usb.bus = usbBus;
        options.usb.ports = {std::uint8_t(++usbPortsUsed)};
        if (usbBelowHub)
            options.usb.ports.insert(options.usb.ports.begin(), 1); // below the hub at port 1
    }
    port.module = std::make_unique<vsim::Module>(options);
    std::string error;
    if (!port.module->start(&error)) {
        std::fprintf(stderr, "module: %s\n", error.c_str());
        return false;
    }
    samples::SampleOptions sampleOptions;
    const auto ramrun =
        samples::MakeRamrun(options.chip, usbBus ? vsim::RAMRUN_LINK_USB : vsim::RAMRUN_LINK_HOST, sampleOptions);
    int r = port.session.open(QString::fromStdString(port.module->portPath()));
    if (r == 0)
        r = port.session.enterMonitor();
    if (r == 0)
        r = port.session.runRamrun(ramrun.get());
    if (r == 0)
        r = port.session.startProgrammer();
    if (r != 0)
        std::fprintf(stderr, "programmer did not start: %d\n", r);
    return r == 0;
}

void Program(Port& port, LodData& image)
{
    const double cpuBefore = ThreadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    port.result = port.session.programmer()->program(&image);
    port.programMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    port.cpuSeconds = ThreadCpuSeconds() - cpuBefore;
}

double SinglePort(const char* name, LodData& image, const Options& options)
{
    Port port;
    if (!StartPort(port, options))
        return -1;
    port.module->clearWireLogs();
    Program(port, image);
    if (port.result != 0) {
        std::printf("%s: program failed with %d\n", name, port.result);
        return -1;
    }
    const std::vector<Chunk> chunks = Chunks(image);
    double payload = 0;
    for (const Chunk& c : chunks)
        payload += c.payload;
    const double wireFactor = payload > 0 ? port.module->wireReceived().size() / payload : 1.0;
    const vsim::FlashTiming timing = vsim::FlashTiming::realistic();
    if (options.tcp) {
        const double bound = BoundMs(chunks, timing, options.baud, 0.0);
        std::printf("%-12s %8.0f KiB payload  measured %8.1f ms  flash bound %8.1f ms  ratio %.3f (goal <= 1.05)\n",
                    name, payload / 1024, port.programMs, bound, port.programMs / bound);
        return port.programMs;
    }
    const double bound = BoundMs(chunks, timing, LineRate(options), 1.0);
    const double wireBound = BoundMs(chunks, timing, LineRate(options), wireFactor);
    std::printf("%-12s %8.0f KiB payload  measured %8.1f ms  bound %8.1f ms  ratio %.3f  "
                "(wire/payload %.4f, wire bound %8.1f ms, ratio %.3f)\n",
                name, payload / 1024, port.programMs, bound, port.programMs / bound, wireFactor, wireBound,
                port.programMs / wireBound);
    if (options.usb) {
        // Over USB the programmer takes the next chunk only after the previous command is done.
        const double usbBound = BoundMs(chunks, timing, LineRate(options), wireFactor, true);
        std::printf("%-12s one chunk at a time, as over USB: bound %8.1f ms  ratio %.3f\n", "", usbBound,
                    port.programMs / usbBound);
    }
    return port.programMs;
}

void ManyPorts(LodData& image, const Options& options, double singleMs)
{
    std::vector<std::unique_ptr<Port>> ports;
    for (int i = 0; i < options.ports; ++i) {
        ports.push_back(std::make_unique<Port>());
        if (!StartPort(*ports.back(), options))
            return;
    }
    std::vector<std::thread> threads;
    for (auto& port : ports)
        threads.emplace_back([&port, &image] { Program(*port, image); });
    for (auto& t : threads)
        t.join();
    double cpu = 0, portMinutes = 0, worst = 0;
    for (int i = 0; i < options.ports; ++i) {
        const Port& p = *ports[i];
        std::printf("port %d: %8.1f ms  %.3f x single%s\n", i + 1, p.programMs, p.programMs / singleMs,
                    p.result == 0 ? "" : "  FAILED");
        cpu += p.cpuSeconds;
        portMinutes += p.programMs / 60000.0;
        worst = std::max(worst, p.programMs / singleMs);
    }
    std::printf("%d ports: worst %.3f x single (goal <= 1.10), host CPU %.2f s per port-minute\n", options.ports,
                worst, cpu / portMinutes);
}

bool ParseOptions(const QStringList& args, Options& o)
{
    for (int i = 0; i + 1 < args.size(); i += 2) {
        bool ok = false;
        const unsigned int v = args[i + 1].toUInt(&ok, 0);
        if (!ok)
            return false;
        if (args[i] == QLatin1String("--ports"))
            o.ports = static_cast<int>(v);
        else if (args[i] == QLatin1String("--size"))
            o.size = v & ~(CHUNK - 1);
        else if (args[i] == QLatin1String("--baud"))
            o.baud = static_cast<int>(v);
        else if (args[i] == QLatin1String("--tcp"))
            o.tcp = v != 0;
        else if (args[i] == QLatin1String("--usb"))
            o.usb = o.usb || v != 0;
        else if (args[i] == QLatin1String("--usbdevfs"))
            o.usb = o.usbdevfs = v != 0;
        else if (args[i] == QLatin1String("--trace"))
            o.trace = v != 0;
        else
            return false;
    }
    return args.size() % 2 == 0 && o.size > 0 && o.ports > 0 && o.baud > 0;
}

} // namespace

// The USB host of --usb 1 or --usbdevfs 1; null with a message when it cannot be had.
std::unique_ptr<vsim::UsbHost> MakeUsbHost(const Options& options, const QTemporaryDir& busDir)
{
    std::string error;
    if (options.usbdevfs) {
#ifdef VOSSEL_HAVE_USBDEVFS
        auto testbed = vsim::UsbdevfsTestbed::create(&error);
        if (testbed) {
            testbed->addHub({1});
            usbBelowHub = true;
            std::printf("flash programming through libusb-1.0 on emulated usbdevfs nodes (full speed, 1216000 "
                        "bytes/s), realistic timing, goal: measured/bound <= 1.05\n");
            return testbed;
        }
#else
        error = "built without umockdev";
#endif
        std::fprintf(stderr, "usbdevfs: %s\n", error.c_str());
        return nullptr;
    }
    auto bus = vsim::UsbBus::create(busDir.filePath(QStringLiteral("usb.sock")).toStdString(), &error);
    if (!bus) {
        std::fprintf(stderr, "usb bus: %s\n", error.c_str());
        return nullptr;
    }
    qputenv("VOSSEL_USB_SIM", QByteArray::fromStdString(bus->socketPath()));
    std::printf("flash programming over the simulated USB bus (full speed, 1216000 bytes/s), realistic timing, "
                "goal: measured/bound <= 1.05\n");
    return bus;
}

int main(int argc, char** argv)
{
#ifdef VOSSEL_HAVE_USBDEVFS
    if (std::find(argv, argv + argc, std::string("--usbdevfs")) != argv + argc && !vsim::RunUnderUmockdevPreload())
        return 1;
#endif
    QCoreApplication app(argc, argv);
    Options options;
    if (!ParseOptions(app.arguments().mid(1), options)) {
        std::fprintf(stderr,
                     "usage: flash_bench [--ports N] [--size BYTES] [--baud RATE] [--tcp 1] [--usb 1] [--usbdevfs 1] "
                     "[--trace 1]\n");
        return 2;
    }
    // The library trace, with a millisecond time stamp, on request: it shows where a run waits.
    static QElapsedTimer traceClock;
    traceClock.start();
    qInstallMessageHandler(options.trace ? [](QtMsgType, const QMessageLogContext&, const QString& m) {
        std::fprintf(stderr, "%8lld %s\n", static_cast<long long>(traceClock.elapsed()), qPrintable(m));
    } : [](QtMsgType, const QMessageLogContext&, const QString&) {});
    QTemporaryDir busDir;
    std::unique_ptr<vsim::UsbHost> bus;
    if (options.usb) {
        if (!(bus = MakeUsbHost(options, busDir)))
            return 1;
        usbBus = bus.get();
    } else if (options.tcp) {
        std::printf("flash programming over TCP (unpaced), realistic flash timing, goal: measured/bound <= 1.05\n");
    } else {
        std::printf("flash programming at %d baud, realistic timing, goal: measured/bound <= 1.05\n", options.baud);
    }
    const auto random = MakeImage(options.size, false, 1);
    const auto halfErased = MakeImage(options.size, true, 2);
    const double single = SinglePort("random", *random, options);
    SinglePort("half-erased", *halfErased, options);
    if (single > 0 && options.ports > 1)
        ManyPorts(*random, options, single);
    return 0;
}
