#include "link/debug_host_scan.h"

#include <QThreadPool>
#include <deque>
#include <latch>
#include <memory>

#include "image/chip_info.h"
#include "link/serial_device.h"
#include "link/target_connection_factory.h"
#include "link/target_error.h"

DebugHostProbe::DebugHostProbe(const QString& name) : name_(name) {}

void DebugHostProbe::probe()
{
    const std::unique_ptr<TargetConnection> connection(CreateTargetConnection(name_));
    if (!connection)
        return;
    ChipInfo chip(connection.get());
    found_ = chip.probeDevice() == TARGET_OK;
}

QStringList DebugHostDeviceScan()
{
    return DebugHostDeviceScan(QStringList());
}

QStringList DebugHostDeviceScan(const QStringList& skip)
{
    std::deque<DebugHostProbe> probes;
    for (const QString& name : SerialDeviceScan(skip))
        probes.emplace_back(name);
    if (probes.empty())
        return {};

    QThreadPool* pool = QThreadPool::globalInstance();
    const int needed = int(probes.size()) + pool->activeThreadCount();
    if (pool->maxThreadCount() < needed)
        pool->setMaxThreadCount(needed);
    // The latches carry the probes over to the pool threads and back in a way
    // the thread sanitizer can follow.
    std::latch handedOver(1);
    std::latch finished(std::ptrdiff_t(probes.size()));
    for (DebugHostProbe& probe : probes) {
        pool->start([&probe, &handedOver, &finished] {
            handedOver.wait();
            probe.probe();
            finished.count_down();
        });
    }
    handedOver.count_down();
    finished.wait();

    QStringList found;
    for (const DebugHostProbe& probe : probes)
        if (probe.found())
            found.append(probe.name());
    return found;
}
