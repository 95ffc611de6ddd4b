#include "link/usb_sysfs_tree.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>

#include "link/natural_order.h"
#include "link/trace.h"

namespace {

// The first line of an attribute file; empty when it cannot be read.
QString attribute(const QString& dir, const char* name)
{
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readLine(64)).trimmed();
}

QStringList sortedEntries(const QString& dir, const QRegularExpression& pattern, QDir::Filters filters)
{
    QStringList names = QDir(dir).entryList(filters | QDir::NoDotAndDotDot);
    names.removeIf([&](const QString& n) { return !pattern.match(n).hasMatch(); });
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

// Fills in what the device's attribute files say; false when one is missing.
bool readDevice(const QString& dir, UsbBusDevice& d)
{
    bool ok[4] = {};
    const unsigned vendor = attribute(dir, "idVendor").toUInt(&ok[0], 16);
    const unsigned product = attribute(dir, "idProduct").toUInt(&ok[1], 16);
    d.busnum = attribute(dir, "busnum").toInt(&ok[2]);
    d.devnum = attribute(dir, "devnum").toInt(&ok[3]);
    d.id = vendor << 16 | product;
    return ok[0] && ok[1] && ok[2] && ok[3] && vendor <= 0xFFFF && product <= 0xFFFF;
}

void walkHub(const QString& hubDir, const UsbBusDevice& hub, bool trace, std::vector<UsbBusDevice>& out)
{
    static const QRegularExpression deviceName(QStringLiteral("^\\d+-\\d+(\\.\\d+)*$"));
    static const QRegularExpression lastPort(QStringLiteral("(\\d+)$"));
    if (hub.ports.size() >= USB_MAX_PORT_DEPTH)
        return;
    for (const QString& name : sortedEntries(hubDir, deviceName, QDir::Dirs | QDir::NoSymLinks)) {
        const QString dir = hubDir + QLatin1Char('/') + name;
        UsbBusDevice d;
        d.name = name;
        d.bus = hub.bus;
        d.ports = hub.ports;
        d.ports.push_back(static_cast<std::uint8_t>(lastPort.match(name).captured(1).toUInt()));
        if (!readDevice(dir, d))
            continue; // unplugged while we looked, or not a device
        if (trace)
            VosselTrace(0, "%s busnum %d devnum %d id %08X", qPrintable(name), d.busnum, d.devnum, d.id);
        out.push_back(d);
        walkHub(dir, d, trace, out);
    }
}

} // namespace

QString UsbSysfsRoot()
{
    const QString root = QString::fromLocal8Bit(qgetenv("VOSSEL_USB_SYSFS"));
    return root.isEmpty() ? QStringLiteral("/sys/bus/usb/devices") : root;
}

std::vector<UsbBusDevice> ReadSysfsUsbTree(const QString& root, bool trace)
{
    static const QRegularExpression controllerName(QStringLiteral("^usb(\\d+)$"));
    std::vector<UsbBusDevice> devices;
    const QStringList controllers = sortedEntries(root, controllerName, QDir::Dirs);
    if (trace)
        VosselTrace(0, "HCD: %s", qPrintable(controllers.join(QLatin1Char(' '))));
    if (trace)
        VosselTrace(0, "DEVICE:");
    for (const QString& controller : controllers) {
        UsbBusDevice rootHub;
        const unsigned bus = controllerName.match(controller).captured(1).toUInt();
        if (bus >= UsbLocation::NO_BUS)
            continue;
        rootHub.bus = static_cast<std::uint8_t>(bus);
        walkHub(root + QLatin1Char('/') + controller, rootHub, trace, devices);
    }
    return devices;
}
