// vossel-flash-compare [--cfp FILE] [--report REPORT] [--station NAME] FIRMWARE FLASHFILE...
// Checks saved flash images after a production run: every packet of the
// firmware (merged for flash) and of the audio data stands byte for byte in
// each image; with --report, the factory block of the n-th image is valid and
// holds the serial numbers that the n-th port of vossel-flash's JSON report
// says were written; with --station, it marks that station passed. Exit 0
// when all match, 1 on any mismatch, 2 on bad input.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "image/chip_info.h"
#include "image/flash_info.h"
#include "image/lod_data.h"
#include "tools/factory_block_view.h"
#include "tools/flash_image_match.h"

namespace {

struct Expected {
    std::unique_ptr<LodData> firmware;
    std::unique_ptr<LodData> cfp;
    unsigned int factoryBase = FlashInfo::UNKNOWN;
    QJsonArray reportPorts; // empty without --report
    QString station;
};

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

bool HoldsFactoryBlock(const Expected& e, int index, const QByteArray& flash, const QString& path)
{
    const FactoryBlockView block(flash, e.factoryBase);
    if (!block.isValid()) {
        std::printf("%s: no valid factory block at 0x%x\n", qPrintable(path), e.factoryBase);
        return false;
    }
    const QJsonObject port = index < e.reportPorts.size() ? e.reportPorts[index].toObject() : QJsonObject();
    const QString mbsn = port[QStringLiteral("mbsn")].toString(), psn = port[QStringLiteral("psn")].toString();
    if (!e.reportPorts.isEmpty() && (block.mbsn() != mbsn || block.psn() != psn)) {
        std::printf("%s: factory block holds MBSN \"%s\" PSN \"%s\", the report of %s says \"%s\" \"%s\"\n",
                    qPrintable(path), qPrintable(block.mbsn()), qPrintable(block.psn()),
                    qPrintable(port[QStringLiteral("port")].toString()), qPrintable(mbsn), qPrintable(psn));
        return false;
    }
    if (!e.station.isEmpty() && !block.stationPassed(e.station)) {
        std::printf("%s: factory block does not mark station %s passed\n", qPrintable(path), qPrintable(e.station));
        return false;
    }
    std::printf("%s: factory block valid, MBSN \"%s\" PSN \"%s\"%s\n", qPrintable(path), qPrintable(block.mbsn()),
                qPrintable(block.psn()),
                e.station.isEmpty() ? "" : qPrintable(QStringLiteral(", station %1 passed").arg(e.station)));
    return true;
}

bool Compare(const Expected& e, int index, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("%s: cannot read\n", qPrintable(path));
        return false;
    }
    const QByteArray flash = file.readAll();
    bool ok = HoldsImage(*e.firmware, flash, path, "firmware");
    if (e.cfp)
        ok = HoldsImage(*e.cfp, flash, path, "audio data") && ok;
    if (!e.reportPorts.isEmpty() || !e.station.isEmpty())
        ok = HoldsFactoryBlock(e, index, flash, path) && ok;
    return ok;
}

int BadInput(const QString& message)
{
    std::fprintf(stderr, "vossel-flash-compare: %s\n", qPrintable(message));
    return 2;
}

std::unique_ptr<LodData> LoadLod(const QString& path, QString* error)
{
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
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Checks saved flash images after a production run."));
    parser.addHelpOption();
    const QCommandLineOption cfp(QStringLiteral("cfp"), QStringLiteral("Audio data that every image holds."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption report(QStringLiteral("report"),
                                    QStringLiteral("vossel-flash's JSON report; its n-th port wrote the n-th image."),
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
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    const QStringList args = parser.positionalArguments();
    if (args.size() < 2)
        return BadInput(QStringLiteral("name the firmware and at least one flash file"));

    Expected e;
    QString error;
    if (!(e.firmware = LoadLod(args[0], &error)))
        return BadInput(error);
    e.firmware->mergeForFlash();
    if (parser.isSet(cfp) && !(e.cfp = LoadLod(parser.value(cfp), &error)))
        return BadInput(error);
    if (parser.isSet(report) || parser.isSet(station)) {
        // The factory block lies where the firmware's header puts it.
        FlashInfo layout;
        if (e.firmware->getHeader())
            layout.loadFromLodHeader(*e.firmware->getHeader());
        if (layout.factSettingsBase == FlashInfo::UNKNOWN)
            return BadInput(QStringLiteral("%1 does not name the factory block's place").arg(args[0]));
        e.factoryBase = layout.factSettingsBase;
    }
    if (parser.isSet(report)) {
        QFile file(parser.value(report));
        const QJsonDocument doc = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()) : QJsonDocument();
        e.reportPorts = doc.object()[QStringLiteral("ports")].toArray();
        if (e.reportPorts.size() != args.size() - 1)
            return BadInput(QStringLiteral("the report %1 does not name one port per flash file").arg(parser.value(report)));
    }
    e.station = parser.value(station);

    bool all = true;
    for (int i = 1; i < args.size(); ++i)
        all = Compare(e, i - 1, args[i]) && all;
    return all ? 0 : 1;
}
