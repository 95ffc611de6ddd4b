#pragma once
// The port table's locks kept in the port scanner's list.

#include "widgets/port_lock_manager.h"

class PortScanWorker;

class PortScanWorkerLock : public PortLockManager {
public:
    explicit PortScanWorkerLock(PortScanWorker* scanner) : scanner_(scanner) {}

    void lockPort(const QString& port) override;
    void unlockPort(const QString& port) override;

private:
    PortScanWorker* scanner_; // not owned
};
