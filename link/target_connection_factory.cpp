#include "link/target_connection_factory.h"

#include <QRegularExpression>
#include <memory>

#include "link/dazivuzi_connection.h"
#include "link/debug_host_device.h"
#include "link/local_connection.h"
#include "link/target_error.h"

namespace {

bool isSerialName(const QString& name)
{
    return name.contains(QLatin1String("COM")) || name.startsWith(QLatin1Char('/'));
}

bool isUsbName(const QString& name)
{
    return name.startsWith(QLatin1String("USB-")) || name.startsWith(QLatin1String("USBX-"));
}

TargetConnection* openSerial(const QString& name, QString& why)
{
    auto device = std::make_shared<DebugHostDevice>();
    if (device->open(name) != TARGET_OK) {
        why = device->errorString();
        return nullptr;
    }
    return new LocalConnection(device);
}

// USB monitor devices are not supported yet: the place where USB names get their device.
TargetConnection* openUsb(const QString&, QString& why)
{
    why = QStringLiteral("USB ports are not supported");
    return nullptr;
}

TargetConnection* openServer(const QString& host, unsigned short port, QString& why)
{
    auto connection = std::make_unique<DazivuziConnection>();
    if (!connection->openServer(host, port)) {
        why = connection->errorString();
        return nullptr;
    }
    connection->enableEvents(true);
    return connection.release();
}

// Host and port of a server name, as a whole: a host without colons, one colon, a
// decimal port. A port beyond 65535 is refused rather than cut to 16 bits, which
// would reach another server.
bool parseServerName(const QString& name, QString& host, unsigned short& port)
{
    // Static: compiled once, safely on the first call from any thread.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("([^:]+):([0-9]+)")));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    const uint value = match.captured(2).toUInt(&ok, 10);
    if (!ok || value > 0xFFFF)
        return false;
    host = match.captured(1);
    port = static_cast<unsigned short>(value);
    return true;
}

} // namespace

TargetConnection* CreateTargetConnection(const QString& name)
{
    return CreateTargetConnection(name, nullptr);
}

TargetConnection* CreateTargetConnection(const QString& name, QString* error)
{
    QString why;
    TargetConnection* connection = nullptr;
    QString host;
    unsigned short port = 0;
    if (isSerialName(name))
        connection = openSerial(name, why);
    else if (isUsbName(name))
        connection = openUsb(name, why);
    else if (parseServerName(name, host, port))
        connection = openServer(host, port, why);
    else
        why = QStringLiteral("not a port name (a COM name, a device path, USB-... or host:port)");
    if (error)
        *error = connection ? QString() : why;
    return connection;
}
