#pragma once
// Ports that a test changes while a port scanner's thread lists them: the
// debug-host and USB lists, every scan's exclusions, and USB targets that
// always answer their probe.

#include <QMutex>
#include <QStringList>

#include "widgets/port_scan_pass.h"

struct ScriptedPorts {
    QMutex lock;
    QStringList ports;    // debug-host targets on serial ports
    QStringList usbPorts; // USB targets
    QList<QStringList> exclusions;

    void set(const QStringList& list)
    {
        QMutexLocker locker(&lock);
        ports = list;
    }
    void setUsb(const QStringList& list)
    {
        QMutexLocker locker(&lock);
        usbPorts = list;
    }
    QStringList scan(const QStringList& exclude)
    {
        QMutexLocker locker(&lock);
        exclusions << exclude;
        QStringList left = ports;
        for (const QString& port : exclude)
            left.removeAll(port);
        return left;
    }
    QStringList scanUsb()
    {
        QMutexLocker locker(&lock);
        return usbPorts;
    }
    PortScanSources sources()
    {
        auto scanned = [this](const QStringList& exclude) { return scan(exclude); };
        return {scanned, scanned, [this] { return scanUsb(); }, [](const QString&) { return true; },
                [] { return qint64(0); }};
    }
};
