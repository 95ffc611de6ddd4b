#pragma once
// Opens a connection to a target from its port name:
//   - a name that contains "COM" (an entry of a VOSSEL_PORT_DIRS directory), or a
//     device path (/dev/ttyUSB0): a serial port
//     with the debug-host protocol at 921600 baud, XON/XOFF;
//   - "USB-..." or "USBX-...": a USB monitor device;
//   - host:port (a host name or IPv4 address, a decimal port): a TCP debug-host
//     server, with its events switched on.
// Null when the name fits none of them or the port does not open. The caller owns
// the connection and deletes it, which closes the port.

#include <QString>

#include "link/target_connection.h"
#include "vossel_export.h"

VOSSEL_EXPORT TargetConnection* CreateTargetConnection(const QString& name);
// The same; when it gives null, `error` says why in the system's words ("No such
// file or directory", "Connection refused", ...), else it is emptied.
VOSSEL_EXPORT TargetConnection* CreateTargetConnection(const QString& name, QString* error);
