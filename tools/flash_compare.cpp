// vossel-flash-compare [--cfp FILE] [--report REPORT] [--station NAME] FIRMWARE FLASHFILE...
// Checks saved flash images after a production run: every packet of the
// firmware (merged for flash) and of the audio data stands byte for byte in
// each image; with --report, the factory block of each image is valid and
// holds the serial numbers that vossel-flash's JSON report says were written
// into its port (an image belongs to the port whose number ends its file name,
// as the simulator's flash-%n.bin); with --station, it marks that station
// passed. Exit 0 when all match, 1 on any mismatch, 2 on bad input.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "image/chip_info.h"
#include "image/flash_info.h"
#include "image/lod_data.h"
#include "tools/factory_block_view.h"
#include "tools/flash_image_match.h"
#include "vossel_version.h"

namespace {

// What every image is checked against; factoryBase is set only when --report or --station is
// given.
struct Expected {
    std::unique_ptr<LodData> firmware;
    std::unique_ptr<LodData> cfp;
    unsigned int factoryBase = FlashInfo::UNKNOWN;
    bool withReport = false;
    QString station;
};

// The report's entry for one image, paired by port number.
struct ImageCheck {
    QString path;
    // With --report, this is the report's object for the port paired with the image.
    QJsonObject port; // empty without --report
};

// Stops at the first packet that differs and prints where; on success it prints the number of
// packets and the data size.
bool HoldsImage(const LodData& image, const QByteArray& flash, const QString& path, const char* what)
{
    for (const LodPacket* packet : image.packets()) {
        const long long at = flash_match::FirstDifference(
            *packet, reinterpret_cast<const std::uint8_t*>(flash.constData()), std::size_t(flash.size()));
        if (at >= 0) {
            std::printf("%s: %s MISMATCH at flash offset 0x%llx (packet at 0x%08x, %u bytes)\n", qPrintable(path),
                        what, at, packet->baseAddress, packet->size());
            return false;
        }
    }
    std::printf("%s: holds the %s (%d packet(s), %u bytes)\n", qPrintable(path), what,
                static_cast<int>(image.packets().size()), image.dataSize());
    return true;
}

// A serial number as the operator reads it: quoted, or "unwritten".
QString Shown(const QString& serial)
{
    return serial.isEmpty() ? QStringLiteral("unwritten") : QStringLiteral("\"%1\"").arg(serial);
}

bool HoldsFactoryBlock(const Expected& e, const ImageCheck& image, const QByteArray& flash)
{
    const QString& path = image.path;
    // Reads at the base given by the firmware's header; main leaves factoryBase UNKNOWN only when
    // this function is never called.
    const FactoryBlockView block(flash, e.factoryBase);
    if (!block.isValid()) {
        std::printf("%s: no valid factory block at 0x%x\n", qPrintable(path), e.factoryBase);
        return false;
    }
    // Without --report, `port` is empty and both values come out empty, but then the serial check
    // below is skipped.
    const QString mbsn = image.port[QStringLiteral("mbsn")].toString();
    const QString psn = image.port[QStringLiteral("psn")].toString();
    // An unwritten field reads back as an empty string, so the report must give an empty serial
    // for it to match.
    if (e.withReport && (block.mbsn() != mbsn || block.psn() != psn)) {
        std::printf("%s: factory block holds MBSN %s PSN %s, the report of %s says %s %s\n", qPrintable(path),
                    qPrintable(Shown(block.mbsn())), qPrintable(Shown(block.psn())),
                    qPrintable(image.port[QStringLiteral("port")].toString()), qPrintable(Shown(mbsn)),
                    qPrintable(Shown(psn)));
        return false;
    }
    // The name is matched against the block's own station table, not against any fixed list.
    if (!e.station.isEmpty() && !block.stationPassed(e.station)) {
        std::printf("%s: factory block does not mark station %s passed\n", qPrintable(path), qPrintable(e.station));
        return false;
    }
    // The station suffix is printed only when --station was given.
    std::printf("%s: factory block valid, MBSN %s PSN %s%s\n", qPrintable(path), qPrintable(Shown(block.mbsn())),
                qPrintable(Shown(block.psn())),
                e.station.isEmpty() ? "" : qPrintable(QStringLiteral(", station %1 passed").arg(e.station)));
    return true;
}

bool Compare(const Expected& e, const ImageCheck& image)
{
    const QString& path = image.path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("%s: cannot read\n", qPrintable(path));
        return false;
    }
    // The whole image is read at once; a file shorter than a packet's end makes FirstDifference
    // report the first byte past the end.
    const QByteArray flash = file.readAll();
    // Each check is called before `&& ok`, so a failure does not skip the later checks and every
    // problem gets printed.
    bool ok = HoldsImage(*e.firmware, flash, path, "firmware");
    if (e.cfp)
        ok = HoldsImage(*e.cfp, flash, path, "audio data") && ok;
    // The block is read only when there is something to check in it.
    if (e.withReport || !e.station.isEmpty())
        ok = HoldsFactoryBlock(e, image, flash) && ok;
    return ok;
}

// The number that ends a name's last run of digits ("COM3", "/dev/pts/3",
// "flash-3.bin" all give 3); -1 without digits.
long long TrailingNumber(const QString& name)
{
    // Captures the last run of digits that only non-digits follow; "flash-3.bin" gives "3".
    static const QRegularExpression digits(QStringLiteral("([0-9]+)[^0-9]*$"));
    const QRegularExpressionMatch match = digits.match(name);
    bool ok = false;
    // A run of digits too large for long long makes toLongLong fail and gives -1.
    const long long n = match.hasMatch() ? match.captured(1).toLongLong(&ok) : -1;
    return ok ? n : -1;
}

// The report's ports, each paired with the image whose file name ends in its
// number; a shell glob orders flash-10.bin before flash-2.bin, so position says nothing.
bool PairWithReport(const QString& reportPath, const QStringList& images, QList<ImageCheck>& checks, QString* error)
{
    QFile file(reportPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the report %1: %2").arg(reportPath, file.errorString());
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
    // The "ports" array decides validity; a missing or non-array value is rejected here just like
    // malformed JSON.
    const QJsonValue ports = doc.object()[QStringLiteral("ports")];
    if (parse.error != QJsonParseError::NoError || !ports.isArray()) {
        *error = QStringLiteral("the report %1 is not a report of vossel-flash: %2")
                     .arg(reportPath,
                          parse.error != QJsonParseError::NoError ? parse.errorString() : QStringLiteral("no ports"));
        return false;
    }
    QMap<long long, QJsonObject> byNumber;
    for (const QJsonValue& v : ports.toArray()) {
        const QJsonObject port = v.toObject();
        // Ports with no number are skipped. If two ports give the same number, the later one
        // replaces the earlier.
        const long long n = TrailingNumber(port[QStringLiteral("port")].toString());
        if (n >= 0)
            byNumber.insert(n, port);
    }
    for (const QString& image : images) {
        // Only the file name is used, so the digits of a directory such as "run2/flash.bin" do not
        // count.
        const long long n = TrailingNumber(QFileInfo(image).fileName());
        if (n < 0 || !byNumber.contains(n)) {
            *error = QStringLiteral("%1 belongs to no port of the report %2: the number that ends the file name "
                                    "must be the port's (COM3: flash-3.bin)")
                         .arg(image, reportPath);
            return false;
        }
        // take removes the port, so a second image with the same number finds nothing and fails.
        checks.append(ImageCheck{image, byNumber.take(n)});
    }
    return true;
}

// Bad input exits with 2, keeping it apart from a mismatch, which exits with 1.
int BadInput(const QString& message)
{
    std::fprintf(stderr, "vossel-flash-compare: %s\n", qPrintable(message));
    return 2;
}

std::unique_ptr<LodData> LoadLod(const QString& path, QString* error)
{
    // On failure the error names the file and the reason the loader gave; the caller gets nullptr.
    auto lod = std::make_unique<LodData>();
    QString why;
    if (!lod->load(path, &why)) {
        *error = QStringLiteral("%1 is not a readable LOD image: %2").arg(path, why);
        return nullptr;
    }
    return lod;
}

} // namespace

int main(int argc, char** argv)
{
    // Options are parsed by hand with parse rather than process, so errors go out through BadInput
    // with exit code 2.
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Checks saved flash images after a production run."));
    parser.addHelpOption();
    QCoreApplication::setApplicationVersion(QStringLiteral(VOSSEL_PROGRAM_VERSION));
    parser.addVersionOption();
    const QCommandLineOption cfp(QStringLiteral("cfp"), QStringLiteral("Audio data that every image holds."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption report(QStringLiteral("report"),
                                    QStringLiteral("vossel-flash's JSON report; the port whose number ends an "
                                                   "image's file name wrote that image (COM3: flash-3.bin)."),
                                    QStringLiteral("REPORT"));
    const QCommandLineOption station(QStringLiteral("station"),
                                     QStringLiteral("Station that every factory block marks passed."),
                                     QStringLiteral("NAME"));
    parser.addOptions({cfp, report, station});
    parser.addPositionalArgument(QStringLiteral("FIRMWARE"), QStringLiteral("The firmware that was written."));
    parser.addPositionalArgument(QStringLiteral("FLASHFILE"), QStringLiteral("Saved flash images."),
                                 QStringLiteral("FLASHFILE..."));
    if (!parser.parse(app.arguments()))
        return BadInput(parser.errorText());
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", "vossel-flash-compare", VOSSEL_PROGRAM_VERSION);
        return 0;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    const QStringList args = parser.positionalArguments();
    // The first positional argument is the firmware and the rest are images.
    if (args.size() < 2)
        return BadInput(QStringLiteral("name the firmware and at least one flash file"));

    Expected e;
    QString error;
    if (!(e.firmware = LoadLod(args[0], &error)))
        return BadInput(error);
    // The firmware is merged for flash before any image is compared, so its packets are laid out
    // the way the flash holds them.
    e.firmware->mergeForFlash();
    if (parser.isSet(cfp) && !(e.cfp = LoadLod(parser.value(cfp), &error)))
        return BadInput(error);
    if (parser.isSet(report) || parser.isSet(station)) {
        // The factory block lies where the firmware's header puts it.
        FlashInfo layout;
        // A firmware with no header leaves the layout's base UNKNOWN, and the check below rejects
        // it.
        if (e.firmware->getHeader())
            layout.loadFromLodHeader(*e.firmware->getHeader());
        if (layout.factSettingsBase == FlashInfo::UNKNOWN)
            return BadInput(QStringLiteral("%1 does not name the factory block's place").arg(args[0]));
        e.factoryBase = layout.factSettingsBase;
    }
    const QStringList images = args.mid(1);
    QList<ImageCheck> checks;
    // withReport is set before the pairing so that HoldsFactoryBlock knows whether the port
    // objects carry serials.
    e.withReport = parser.isSet(report);
    if (e.withReport) {
        if (!PairWithReport(parser.value(report), images, checks, &error))
            return BadInput(error);
    } else {
        // Without a report, each image gets an empty port and is checked in the order given.
        for (const QString& image : images)
            checks.append(ImageCheck{image, {}});
    }
    e.station = parser.value(station);

    bool all = true;
    // Every image is compared even after a failure, so the output lists all mismatches.
    for (const ImageCheck& check : checks)
        all = Compare(e, check) && all;
    return all ? 0 : 1;
}
