// vossel-flash-compare FIRMWARE FLASHFILE...
// Checks that every packet of the firmware, merged for flash as vossel-flash
// writes it, stands byte for byte in each saved flash image. Exit 0 when all
// match, 1 on any mismatch, 2 on bad input.

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "image/chip_info.h"
#include "image/lod_data.h"

namespace {

// Offset of the first differing byte of `packet` in `flash`, or -1 when it matches.
long long FirstMismatch(const LodPacket& packet, const QByteArray& flash)
{
    const unsigned int offset = ChipInfo::flashOffset(packet.baseAddress);
    for (qsizetype w = 0; w < packet.data.size(); ++w) {
        for (int b = 0; b < 4; ++b) {
            const long long at = static_cast<long long>(offset) + 4 * w + b;
            const auto expected = static_cast<unsigned char>(packet.data[w] >> (8 * b));
            if (at >= flash.size() || static_cast<unsigned char>(flash[at]) != expected)
                return at;
        }
    }
    return -1;
}

bool Compare(const LodData& image, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("%s: cannot read\n", qPrintable(path));
        return false;
    }
    const QByteArray flash = file.readAll();
    for (const LodPacket* packet : image.packets()) {
        const long long at = FirstMismatch(*packet, flash);
        if (at >= 0) {
            std::printf("%s: MISMATCH at flash offset 0x%llx (packet at 0x%08x, %u bytes)\n", qPrintable(path), at,
                        packet->baseAddress, packet->size());
            return false;
        }
    }
    std::printf("%s: holds the image (%d packet(s), %u bytes)\n", qPrintable(path),
                static_cast<int>(image.packets().size()), image.dataSize());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: vossel-flash-compare FIRMWARE FLASHFILE...\n");
        return 2;
    }
    LodData firmware;
    QString error;
    if (!firmware.load(args[0], &error)) {
        std::fprintf(stderr, "vossel-flash-compare: %s is not a readable LOD image: %s\n", qPrintable(args[0]),
                     qPrintable(error));
        return 2;
    }
    const std::unique_ptr<LodData> image(firmware.clone());
    image->mergeForFlash();
    bool all = true;
    for (const QString& path : args.mid(1))
        all = Compare(*image, path) && all;
    return all ? 0 : 1;
}
