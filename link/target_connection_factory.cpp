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

TargetConnection* openSerial(const QString& name)
{
    auto device = std::make_shared<DebugHostDevice>();
    if (device->open(name) != TARGET_OK)
        return nullptr;
    return new LocalConnection(device);
}

// USB monitor devices are not supported yet: the place where USB names get their device.
TargetConnection* openUsb(const QString&)
{
    return nullptr;
}

TargetConnection* openServer(const QString& host, unsigned short port)
{
    auto connection = std::make_unique<DazivuziConnection>();
    if (!connection->openServer(host, port))
        return nullptr;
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
    if (isSerialName(name))
        return openSerial(name);
    if (isUsbName(name))
        return openUsb(name);
    QString host;
    unsigned short port = 0;
    if (parseServerName(name, host, port))
        return openServer(host, port);
    return nullptr;
}
