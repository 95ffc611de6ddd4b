#include "link/usb_location.h"

#include <QRegularExpression>
#include <QStringList>

bool UsbLocation::matches(const UsbLocation& other) const
{
    return isValid() && bus == other.bus && ports == other.ports && (id == other.id || id == 0 || other.id == 0);
}

QString FormatUsbPortName(const UsbLocation& location, int configuration, int interfaceNumber)
{
    QStringList ports;
    for (std::uint8_t port : location.ports)
        ports.append(QString::number(port));
    QString name = QStringLiteral("USB-%1-%2").arg(location.bus).arg(ports.join(QLatin1Char('.')));
    if (configuration != 1 || interfaceNumber != 0)
        name += QStringLiteral(":%1.%2").arg(configuration).arg(interfaceNumber);
    return name;
}

bool IsUsbPortName(const QString& name)
{
    return name.startsWith(QLatin1String("USB-")) || name.startsWith(QLatin1String("USBX-"));
}

void ParseUsbPortName(const QString& name, UsbLocation& out, int* configuration, int* interfaceNumber)
{
    out = UsbLocation();
    int config = 1;
    int interface = 0;
    if (IsUsbPortName(name)) {
        static const QRegularExpression separators(QStringLiteral("[-:.]"));
        const QStringList pieces = name.split(separators);
        const qsizetype n = pieces.size();
        const auto number = [&](qsizetype i) { return pieces[i].toInt(); }; // a non-number gives 0
        const bool longForm = name.contains(QLatin1Char(':'));
        const qsizetype portsEnd = longForm ? n - 2 : n;
        if (n >= (longForm ? 5 : 3)) {
            out.bus = static_cast<std::uint8_t>(number(1));
            for (qsizetype i = 2; i < portsEnd; ++i)
                out.ports.push_back(static_cast<std::uint8_t>(number(i)));
            if (longForm) {
                config = number(n - 2);
                interface = number(n - 1);
            }
        }
    }
    if (configuration)
        *configuration = config;
    if (interfaceNumber)
        *interfaceNumber = interface;
}
