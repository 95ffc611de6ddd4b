#pragma once
// How a port's row tells the port scanner that the port is in use: a locked
// port is reported as present but never opened by the scanner, so a scan never
// disturbs a running production run.

#include <QString>

class PortLockManager {
public:
    virtual ~PortLockManager() = default;
    virtual void lockPort(const QString& port) = 0;
    virtual void unlockPort(const QString& port) = 0;
};
