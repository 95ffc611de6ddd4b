#pragma once
// Finds the serial ports on which a target answers the debug-host protocol:
// every candidate port is probed at the same time on Qt's global thread pool,
// each probe opening a real connection by name and asking the debug host for a
// register, as a production run would.

#include <QString>
#include <QStringList>

#include "vossel_export.h"

// One probe: a 500 ms line break, then one read of the debug host's register 0
// within 200 ms.
class VOSSEL_EXPORT DebugHostProbe {
public:
    explicit DebugHostProbe(const QString& name);

    void probe(); // sets found() when the target answered
    const QString& name() const { return name_; }
    bool found() const { return found_; }

private:
    QString name_;
    bool found_ = false;
};

// The ports of SerialDeviceScan(skip) where a target answers, in the same order.
// Ports in `skip` are never opened. Takes about one probe's time (under a
// second) however many ports there are: the pool's maximum thread count is
// raised, never lowered, so that every port gets a thread.
VOSSEL_EXPORT QStringList DebugHostDeviceScan();
VOSSEL_EXPORT QStringList DebugHostDeviceScan(const QStringList& skip);
