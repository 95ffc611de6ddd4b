// vossel-ports: lists the ports a production run can open, one name per line or
// as JSON with the kind of each port: the serial ports, then with --usb the USB
// modules. Exit status 0, also when nothing is found; 2 on bad arguments.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "link/debug_host_scan.h"
#include "link/serial_device.h"
#include "link/usb_device_registry.h"
#include "vossel_version.h"

namespace {

struct ListedPort {
    QString name;
    QString kind; // "serial" or "usb"
};

void append(QList<ListedPort>& ports, const QStringList& names, const QString& kind)
{
    for (const QString& name : names)
        ports.append({name, kind});
}

QByteArray asJson(const QList<ListedPort>& ports)
{
    QJsonArray array;
    for (const ListedPort& port : ports)
        array.append(QJsonObject{{QStringLiteral("name"), port.name}, {QStringLiteral("kind"), port.kind}});
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vossel-ports"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lists the serial ports (device paths and the names in the VOSSEL_PORT_DIRS directories),\n"
        "and with --usb the USB modules whose ids cfg/portsetting.ini configures."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption probe(QStringLiteral("probe"),
                                   QStringLiteral("Only the serial ports where a target answers (under a second)."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("A JSON array of {\"name\", \"kind\"} objects instead of lines."));
    const QCommandLineOption usb(QStringLiteral("usb"),
                                 QStringLiteral("Also the USB modules, by their place in the USB tree (USB-1-2.3)."));
    const QCommandLineOption skip(QStringLiteral("skip"),
                                  QStringLiteral("Leave the port NAME alone: neither listed nor opened; may be repeated."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
    parser.addOptions({help, version, probe, usb, json, skip});
    if (!parser.parse(app.arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString why = parser.errorText().isEmpty()
                                ? QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first())
                                : parser.errorText();
        std::fprintf(stderr, "vossel-ports: %s\n(vossel-ports --help lists the options)\n", qPrintable(why));
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("vossel-ports %s\n", VOSSEL_PROGRAM_VERSION);
        return 0;
    }

    const QStringList skipped = parser.values(skip);
    QList<ListedPort> ports;
    append(ports, parser.isSet(probe) ? DebugHostDeviceScan(skipped) : SerialDeviceScan(skipped),
           QStringLiteral("serial"));
    if (parser.isSet(usb)) {
        QStringList modules = UsbDeviceScan();
        modules.removeIf([&skipped](const QString& name) { return skipped.contains(name); });
        append(ports, modules, QStringLiteral("usb"));
    }

    if (parser.isSet(json)) {
        std::fputs(asJson(ports).constData(), stdout);
    } else {
        for (const ListedPort& port : ports)
            std::printf("%s\n", port.name.toLocal8Bit().constData());
    }
    return 0;
}
