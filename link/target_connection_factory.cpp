#include "link/target_connection_factory.h"

#include <QRegularExpression>
#include <memory>

#include "link/dazivuzi_connection.h"
#include "link/debug_host_device.h"
#include "link/local_connection.h"
#include "link/target_error.h"
#include "link/usb_device_registry.h"
#include "link/usb_location.h"
#include "link/usb_monitor_device.h"

namespace {

bool isSerialName(const QString& name)
{
    return name.contains(QLatin1String("COM")) || name.startsWith(QLatin1Char('/'));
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

// The device class follows the id of the device at that place: an id in both
// lists goes to libusb-0.1. A device this process holds open through libusb-0.1
// has no id here, so no second connection is made to it.
TargetConnection* openUsb(const QString& name, QString& why)
{
    UsbDeviceRegistry* registry = UsbDeviceRegistry::instance();
    const unsigned int id = registry->deviceIdOf(name);
    std::shared_ptr<UsbMonitorDevice> device;
    if (id != 0xFFFFFFFF && registry->isLibusb0Id(id))
        device = std::make_shared<Usb0MonitorDevice>();
    else if (id != 0xFFFFFFFF && registry->isLibusb1Id(id))
        device = std::make_shared<Usb1MonitorDevice>();
    if (!device) {
        why = QStringLiteral("no USB module with a configured id at this place, or this program holds it open");
        return nullptr;
    }
    if (const int r = device->open(name); r != TARGET_OK) {
        why = QStringLiteral("the USB module does not open: %1").arg(QString::fromLatin1(TargetStrError(r)));
        return nullptr;
    }
    return new LocalConnection(device);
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
    else if (IsUsbPortName(name))
        connection = openUsb(name, why);
    else if (parseServerName(name, host, port))
        connection = openServer(host, port, why);
    else
        why = QStringLiteral("not a port name (a COM name, a device path, USB-... or host:port)");
    if (error)
        *error = connection ? QString() : why;
    return connection;
}
