#pragma once
// How a port's row tells the port scanner that the port is in use: a locked
// port is reported as present but never opened by the scanner, so a scan never
// disturbs a running production run.

#include <QString>

//
// Contract: both calls may come from any thread (the rows call them on the GUI
// thread while the scanner reads the locks on its own), return at once and
// never wait for a scan in progress: a port locked during a scan is left
// alone from the next probe on. Locks do not nest; unlocking a port that is
// not locked does nothing.
class PortLockManager {
public:
    virtual ~PortLockManager() = default;
    virtual void lockPort(const QString& port) = 0;
    virtual void unlockPort(const QString& port) = 0;
};
