/*
 * Forwards each lock and unlock call to the scanner that holds the list.
 */
#include "widgets/port_scan_worker_lock.h"

#include "widgets/port_scan_worker.h"

void PortScanWorkerLock::lockPort(const QString& port)
{
    scanner_->lockPort(port);
}

void PortScanWorkerLock::unlockPort(const QString& port)
{
    scanner_->unlockPort(port);
}
