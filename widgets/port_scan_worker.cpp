/*
 * Runs PortScanPass repeatedly on the worker's thread. listLock_ guards both the locked-port list
 * and the pass, and it is held for a whole scan, so lock and unlock calls from other threads wait
 * for that pass to end.
 */
#include "widgets/port_scan_worker.h"

#include <QMutexLocker>

PortScanWorker::PortScanWorker(PortScanSources sources, QObject* parent)
    : SingleShotWorker(parent), pass_(std::move(sources))
{
}

PortScanWorker::~PortScanWorker()
{
    stop(true);
}

void PortScanWorker::lockPort(const QString& port)
{
    QMutexLocker lock(&listLock_);
    // Duplicates are not added, so a single unlockPort() releases a port however often it was
    // locked.
    if (!lockedPorts_.contains(port))
        lockedPorts_ << port;
}

void PortScanWorker::unlockPort(const QString& port)
{
    QMutexLocker lock(&listLock_);
    lockedPorts_.removeAll(port);
}

void PortScanWorker::setSkippedPorts(const QStringList& ports)
{
    QMutexLocker lock(&listLock_);
    pass_.setSkipped(ports);
}

QStringList PortScanWorker::lockedPorts()
{
    QMutexLocker lock(&listLock_);
    return lockedPorts_;
}

void PortScanWorker::run()
{
    // Resetting the pass makes the first scan of each run report, even if the list equals the last
    // one from a previous run.
    pass_.reset();
    do {
        QStringList report;
        bool changed;
        {
            QMutexLocker lock(&listLock_);
            changed = pass_.scan(portKind_, lockedPorts_, &report);
        }
        // The signal is emitted after the lock is released, so receivers never hold up lockPort()
        // or unlockPort().
        if (changed)
            emit workerScanned(report);
    } while (!waitForStopRequest(interval_));
}
