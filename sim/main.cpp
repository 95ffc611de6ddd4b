// vossel-sim: serves simulated modules on pseudo-terminals, as debug-host servers
// on loopback TCP ports, or as devices on a simulated USB bus, until SIGINT or SIGTERM.

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "sim/port_directory.h"
#include "sim/program_options.h"
#include "sim/sim_module.h"
#include "sim/usb/usb_bus.h"
#include "vossel_version.h"

using namespace vsim;

namespace {
int failWith(const std::string& message)
{
    std::cerr << "vossel-sim: " << message << std::endl;
    return 1;
}

bool exists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// Where module n sits on the simulated USB bus.
std::vector<std::uint8_t> usbPorts(const ProgramOptions& o, int n)
{
    if (o.usbHub)
        return {1, std::uint8_t(n)};
    return {std::uint8_t(n)};
}

// What the host opens to reach module n: its published COM name, its server
// address, or its USB port name.
std::string moduleName(const ProgramOptions& o, int n)
{
    if (o.usb)
        return UsbPortName(usbPorts(o, n));
    return o.firstTcpPort ? "127.0.0.1:" + std::to_string(o.firstTcpPort + n - 1) : "COM" + std::to_string(n);
}

int serve(const ProgramOptions& o, const sigset_t& stopSignals)
{
    PortDirectory ports;
    std::string error;
    if (!o.firstTcpPort && !ports.open(o.portDir, &error))
        return failWith(error);
    // Declared before the modules: the bus outlives its devices.
    std::unique_ptr<UsbBus> bus;
    if (o.usb) {
        if (!(bus = UsbBus::create(ports.path() + "/usb.sock", &error)))
            return failWith(error);
        if (o.usbHub)
            bus->addHub({1});
    }
    const bool publish = !o.firstTcpPort && !bus;
    std::vector<std::unique_ptr<Module>> modules;
    for (int n = 1; n <= o.ports; ++n) {
        ModuleOptions options = o.module;
        if (bus) {
            options.usb.bus = bus.get();
            options.usb.ports = usbPorts(o, n);
        }
        for (const auto& [module, rule] : o.faults)
            if (module == 0 || module == n)
                options.faults.push_back(rule);
        const std::string file = o.flashFilePattern.empty() ? "" : FlashFileName(o.flashFilePattern, n);
        if (!file.empty() && exists(file))
            options.flashFile = file;
        if (o.firstTcpPort)
            options.tcpPort = o.firstTcpPort + n - 1;
        auto module = std::make_unique<Module>(options);
        if (!module->start(&error) || (publish && !ports.publish(n, module->portPath(), &error)))
            return failWith(moduleName(o, n) + ": " + error);
        modules.push_back(std::move(module));
    }
    if (o.firstTcpPort) {
        for (const auto& module : modules)
            std::cout << "port " << module->portPath() << "\n";
    } else if (bus) {
        std::cout << "port-dir " << ports.path() << "\n";
        std::cout << "usb-bus " << bus->socketPath() << "\n";
        for (const auto& module : modules)
            std::cout << "port " << module->portPath() << "\n";
    } else {
        std::cout << "port-dir " << ports.path() << "\n";
        for (int n = 1; n <= o.ports; ++n)
            std::cout << "port COM" << n << " " << modules[n - 1]->portPath() << "\n";
    }
    std::cout << "ready" << std::endl;

    int signal = 0;
    sigwait(&stopSignals, &signal);

    int status = 0;
    for (int n = 1; n <= o.ports; ++n) {
        Module& module = *modules[n - 1];
        module.stop();
        if (o.flashFilePattern.empty())
            continue;
        const std::string file = FlashFileName(o.flashFilePattern, n);
        if (module.saveFlash(file))
            std::cout << "saved " << moduleName(o, n) << " " << file << "\n";
        else
            status = failWith(moduleName(o, n) + ": cannot save flash to " + file);
    }
    std::cout.flush();
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    // Blocked before any thread starts, so that every thread inherits the mask and
    // the signals wait for sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv); // names the program in the help text
    ProgramOptions options;
    std::string message;
    switch (ParseProgramOptions(std::vector<std::string>(argv + 1, argv + argc), options, message)) {
    case ParseOutcome::Help:
        std::cout << ProgramUsage();
        return 0;
    case ParseOutcome::Version:
        std::cout << "vossel-sim " VOSSEL_PROGRAM_VERSION "\n";
        return 0;
    case ParseOutcome::Error:
        std::cerr << "vossel-sim: " << message << "\n(vossel-sim --help lists the options)\n";
        return 2;
    case ParseOutcome::Run:
        break;
    }
    return serve(options, stopSignals);
}
