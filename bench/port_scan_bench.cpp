// How much a probe scan of many ports costs against a scan of one: the probes
// run in parallel, so 16 answering ports should take about one probe's time.
//
//   port_scan_bench [--ports N] [--rounds R]
//
// N simulated modules (default 16) on pseudo-terminals, published as COM1..COMN
// in a port directory; the system's own serial ports are left out of every scan.
// Each round times a scan that sees COM1 only and one that sees all N; the
// medians are compared (goal: all/one <= 1.5).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

#include "link/debug_host_scan.h"
#include "link/serial_device.h"
#include "sim/sim_module.h"

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds of one scan; false when it did not find exactly `expected` ports.
bool TimedScan(const QStringList& skip, int expected, double& ms)
{
    QElapsedTimer clock;
    clock.start();
    const QStringList found = DebugHostDeviceScan(skip);
    ms = double(clock.nsecsElapsed()) / 1e6;
    if (found.size() == expected)
        return true;
    std::fprintf(stderr, "scan found %lld ports, expected %d\n", static_cast<long long>(found.size()), expected);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int ports = 16, rounds = 5;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--ports"))
            ports = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
    }
    if (args.size() % 2 != 0 || ports < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: port_scan_bench [--ports N] [--rounds R]\n");
        return 2;
    }
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    QTemporaryDir dir;
    qputenv("VOSSEL_PORT_DIRS", dir.path().toLocal8Bit());
    QStringList systemPorts;
    for (const QString& name : SerialDeviceScan())
        systemPorts << name;
    std::vector<std::unique_ptr<vsim::Module>> modules;
    QStringList allButFirst;
    for (int n = 1; n <= ports; ++n) {
        modules.push_back(std::make_unique<vsim::Module>(vsim::ModuleOptions{}));
        std::string error;
        const QString name = QStringLiteral("COM%1").arg(n);
        if (!modules.back()->start(&error) ||
            ::symlink(modules.back()->portPath().c_str(), dir.filePath(name).toLocal8Bit().constData()) != 0) {
            std::fprintf(stderr, "module %d: %s\n", n, error.c_str());
            return 1;
        }
        if (n > 1)
            allButFirst << name;
    }

    std::vector<double> one, all;
    for (int r = 0; r < rounds; ++r) {
        double ms = 0;
        if (!TimedScan(systemPorts + allButFirst, 1, ms))
            return 1;
        one.push_back(ms);
        if (!TimedScan(systemPorts, ports, ms))
            return 1;
        all.push_back(ms);
    }
    const double oneMs = Median(one), allMs = Median(all);
    std::printf("probe scan, median of %d rounds: 1 port %.1f ms, %d ports %.1f ms, ratio %.3f (goal <= 1.5)\n",
                rounds, oneMs, ports, allMs, allMs / oneMs);
    return 0;
}
