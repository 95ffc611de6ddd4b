/*
 * Builds the sample images from a std::mt19937 stream wrapped in Words. LayoutFor() places the
 * flash areas for a flash size. MakeFirmware(), MakeCfp() and MakeRamrun() assemble LodData
 * images, and MakeGpsImage() produces raw bytes. Each generator seeds its own Words from the
 * option seed mixed with a different constant, so the images differ from one another yet repeat
 * for equal options. Within one image the order of next() calls fixes every later word, so
 * inserting or reordering a fill changes all the data after it. WriteSamples() names, builds and
 * stores everything under one folder.
 */
#include "tools/sample_data.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <random>
#include <vector>

#include "download/firmware_package.h"
#include "image/chip_info.h"
#include "image/lod_data.h"
#include "link/fcs.h"
#include "link/memory_access.h"

namespace samples {
namespace {

// The all-ones word used to fill erased runs.
constexpr std::uint32_t Erased = 0xFFFFFFFF;
// Placed as the first word of firmware block 0.
constexpr std::uint32_t BootMagic = 0xD9EF0045;
// Size of each firmware packet, which is also the stride between packet addresses.
constexpr std::uint32_t FirmwareBlockBytes = 64 * 1024;
// The granularity of fillMixed()'s alternation between random and erased runs.
constexpr std::uint32_t SubBlockBytes = 4096;
// ORed into the ram-run descriptor addresses.
constexpr std::uint32_t Kseg0 = 0x80000000;
constexpr std::uint32_t FlashPhysicalBase = 0x08000000;
// 96 KiB plus 100 bytes, or 98404 bytes, which is not a whole number of 4 KiB runs.
constexpr std::uint32_t GpsImageBytes = 96 * 1024 + 100;

class Words {
public:
    explicit Words(std::uint32_t seed) : random_(seed) {}
    std::uint32_t next() { return static_cast<std::uint32_t>(random_()); }
    void fill(QVector<unsigned int>& out, std::uint32_t bytes)
    {
        // Appends bytes/4 words, so any remainder below 4 bytes is dropped.
        for (std::uint32_t i = 0; i < bytes / 4; ++i)
            out.append(next());
    }

private:
    std::mt19937 random_;
};

void fillErased(QVector<unsigned int>& out, std::uint32_t bytes)
{
    // Appends bytes/4 erased words at the end and draws nothing from any generator.
    out.insert(out.size(), qsizetype(bytes / 4), Erased);
}

// Code with erased 4 KiB runs inside: what the programmer skips over.
void fillMixed(QVector<unsigned int>& out, std::uint32_t bytes, Words& words)
{
    // A 64 KiB block has 16 runs. Runs 1, 4, 7, 10 and 13 are erased and the other 11 are random.
    for (std::uint32_t sub = 0; sub < bytes / SubBlockBytes; ++sub) {
        if (sub % 3 == 1)
            fillErased(out, SubBlockBytes);
        else
            words.fill(out, SubBlockBytes);
    }
}

LodPacket* firmwareBlock(std::uint32_t index, Words& words)
{
    // Block i lies at FlashImageBase + i * 64 KiB; for example, block 3 is at 0x88030000.
    auto* packet = new LodPacket(FlashImageBase + index * FirmwareBlockBytes);
    packet->data.reserve(FirmwareBlockBytes / 4);
    // Block 0 is checked first. Blocks 2, 6, 10 and so on are wholly erased, blocks 1, 5, 9 and so
    // on are mixed, and the rest (3, 4, 7, 8 and so on) are random. Erased blocks draw no words,
    // so later blocks depend only on how many words earlier blocks drew.
    if (index == 0) {
        for (std::uint32_t w : {BootMagic, 0u, 0u, 0u})
            packet->data.append(w);
        // Four header words take 16 bytes, so 16 fewer random bytes keep the block at exactly 64
        // KiB.
        words.fill(packet->data, FirmwareBlockBytes - 16);
    } else if (index % 4 == 2) {
        fillErased(packet->data, FirmwareBlockBytes);
    } else if (index % 4 == 1) {
        fillMixed(packet->data, FirmwareBlockBytes, words);
    } else {
        words.fill(packet->data, FirmwareBlockBytes);
    }
    return packet;
}

QString hex(std::uint32_t value)
{
    // Lowercase hex without padding; for example, 4194304 becomes 0x400000.
    return QStringLiteral("0x%1").arg(value, 0, 16);
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile file(path);
    // Succeeds only when opening, writing every byte and flushing all work. QFile closes the file
    // when it goes out of scope.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush())
        return true;
    if (error)
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
}

bool storeLod(const LodData& image, const QString& path, QString* error)
{
    // store() reports only success or failure, so the message can name only the path.
    if (image.store(path))
        return true;
    if (error)
        *error = QStringLiteral("cannot write %1").arg(path);
    return false;
}

bool writePhaseCheck(const QString& path, QString* error)
{
    // Removing the old file first keeps keys from an earlier file out of the new one, since
    // QSettings would otherwise load and keep them.
    QFile::remove(path);
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QStringLiteral("VERSION/MAGIC NUMBER"), QStringLiteral("0xFAC00201"));
    const char* stations[] = {"SMT", "BT", "FT", "CAL", "RF", "FINAL"};
    for (int i = 0; i < int(std::size(stations)); ++i)
        ini.setValue(QStringLiteral("STATION/STATION %1").arg(i), QString::fromLatin1(stations[i]));
    ini.sync();
    // sync() writes the file, and status() then reports whether the write or the format failed.
    if (ini.status() == QSettings::NoError)
        return true;
    if (error)
        *error = QStringLiteral("cannot write %1").arg(path);
    return false;
}

struct RamrunTarget {
    vsim::ChipFamily family;
    std::uint32_t link;
};

// Seven targets: all four families on the host link and three of them on USB, without Chip8955U01.
// WriteSamples() writes one ram-run file per entry.
constexpr RamrunTarget RamrunTargets[] = {
    {vsim::ChipFamily::Chip8809, vsim::RAMRUN_LINK_HOST},    {vsim::ChipFamily::Chip8826, vsim::RAMRUN_LINK_HOST},
    {vsim::ChipFamily::Chip8955, vsim::RAMRUN_LINK_HOST},    {vsim::ChipFamily::Chip8955U01, vsim::RAMRUN_LINK_HOST},
    {vsim::ChipFamily::Chip8809, vsim::RAMRUN_LINK_USB},     {vsim::ChipFamily::Chip8826, vsim::RAMRUN_LINK_USB},
    {vsim::ChipFamily::Chip8955, vsim::RAMRUN_LINK_USB},
};

} // namespace

SampleLayout LayoutFor(std::uint32_t flashSize)
{
    // For the default 4 MiB (0x400000), calibration is at 0x3FA000 with size 0x4000 and factory
    // settings at 0x3FE000. User data is min(0x40000, 0x80000) = 0x40000 bytes at 0x3BA000. For 1
    // MiB, user data shrinks to 0x20000.
    SampleLayout layout{};
    layout.flashSize = flashSize;
    layout.ramPhySize = 0x800000;
    layout.calibBase = flashSize - 0x6000;
    layout.calibSize = 0x4000;
    layout.factSettingsBase = flashSize - 0x2000;
    layout.userDataSize = std::min<std::uint32_t>(0x40000, flashSize / 8);
    layout.userDataBase = layout.calibBase - layout.userDataSize;
    return layout;
}

std::uint32_t ChipIdOf(vsim::ChipFamily family)
{
    switch (family) {
    case vsim::ChipFamily::Chip8809:
        return 0x88090001;
    case vsim::ChipFamily::Chip8826:
        return 0x08090001;
    case vsim::ChipFamily::Chip8955:
        return 0x809C8001;
    case vsim::ChipFamily::Chip8955U01:
        return 0x809C8000;
    }
    // Reached only for a value that matches none of the cases.
    return 0;
}

std::unique_ptr<LodData> MakeFirmware(const SampleOptions& options)
{
    const SampleLayout layout = LayoutFor(options.flashSize);
    auto image = std::make_unique<LodData>();
    auto* header = new LodHeader;
    header->insertField(QStringLiteral("FLSH_MODEL"), QString::fromStdString(options.flashModel));
    header->insertField(QStringLiteral("FLASH_SIZE"), hex(layout.flashSize));
    header->insertField(QStringLiteral("RAM_PHY_SIZE"), hex(layout.ramPhySize));
    header->insertField(QStringLiteral("CALIB_BASE"), hex(layout.calibBase));
    header->insertField(QStringLiteral("FACT_SETTINGS_BASE"), hex(layout.factSettingsBase));
    header->insertField(QStringLiteral("USER_DATA_BASE"), hex(layout.userDataBase));
    header->insertField(QStringLiteral("USER_DATA_SIZE"), hex(layout.userDataSize));
    // Records the seed in the header so an image can be traced back to the options that made it.
    header->insertField(QStringLiteral("BUILD"), QStringLiteral("vossel-sample seed %1").arg(options.seed));
    image->setHeader(header);

    Words words(options.seed);
    // Any part below a whole 64 KiB block is dropped. The default 512 KiB gives 8 blocks, and with
    // gaps block 3 is left out, leaving 7 packets.
    const std::uint32_t blocks = std::min(options.firmwareBytes, options.flashSize) / FirmwareBlockBytes;
    for (std::uint32_t i = 0; i < blocks; ++i) {
        // A skipped block draws no words, so the blocks after a gap get different data than they
        // would without gaps.
        if (options.firmwareGaps && i % 5 == 3)
            continue;
        image->addPacket(firmwareBlock(i, words));
    }
    return image;
}

std::unique_ptr<LodData> MakeCfp(const SampleOptions& options)
{
    const SampleLayout layout = LayoutFor(options.flashSize);
    auto image = std::make_unique<LodData>();
    // Audio parameters in front of the RF calibration, which a CFP never carries.
    auto* packet = new LodPacket(FlashPhysicalBase + layout.calibBase);
    Words words(options.seed ^ 0xCF);
    // The first half of the calibration area (8 KiB by default) is random and the second half
    // erased, 0x4000 bytes in all.
    words.fill(packet->data, layout.calibSize / 2);
    fillErased(packet->data, layout.calibSize / 2);
    image->addPacket(packet);
    return image;
}

QByteArray MakeGpsImage(const SampleOptions& options)
{
    QByteArray bytes;
    bytes.reserve(GpsImageBytes);
    bytes.append("VSGPS\x01", 6);
    Words words(options.seed ^ 0x6B5);
    // After the six header bytes, each generator word supplies only its low byte. With the default
    // size that makes 98398 drawn bytes.
    while (bytes.size() < qsizetype(GpsImageBytes))
        bytes.append(static_cast<char>(words.next() & 0xFF));
    return bytes;
}

std::unique_ptr<LodData> MakeRamrun(vsim::ChipFamily family, std::uint32_t link, const SampleOptions& options)
{
    // Mixing the family (shifted by 8 bits) and the link into the seed gives each ram-run target
    // its own body for the same options.
    Words words(options.seed ^ (static_cast<std::uint32_t>(family) << 8) ^ link);
    auto body = std::make_unique<LodPacket>(RamrunBodyAddress);
    // 6 KiB makes 1536 random words.
    words.fill(body->data, RamrunBodyBytes);

    // The checksum is computed over the body as little-endian bytes, four per word in packet
    // order.
    std::vector<unsigned char> bodyBytes(body->size());
    for (qsizetype i = 0; i < body->data.size(); ++i)
        StoreLe32(bodyBytes.data() + 4 * i, body->data[i]);

    vsim::RamrunDescriptor descriptor;
    descriptor.family = family;
    descriptor.link = link;
    // The descriptor gets the body's physical address, while the body packet itself keeps its
    // kseg0 address.
    descriptor.bodyAddress = ChipInfo::physicalAddress(RamrunBodyAddress);
    descriptor.bodySize = RamrunBodyBytes;
    descriptor.bodyFcs = FCSCalculate(bodyBytes.data(), int(bodyBytes.size()));
    descriptor.flashModel = options.flashModel;

    auto image = std::make_unique<LodData>();
    auto* head = new LodPacket(Kseg0 | vsim::RAMRUN_DESCRIPTOR_ADDRESS);
    // Packets go in this order: the encoded descriptor, an empty packet 0x100 above it, then the
    // body, whose ownership passes from the unique_ptr to the image.
    for (std::uint32_t w : descriptor.encode())
        head->data.append(w);
    image->addPacket(head);
    image->addPacket(new LodPacket(Kseg0 | (vsim::RAMRUN_DESCRIPTOR_ADDRESS + 0x100))); // carries no words
    image->addPacket(body.release());
    return image;
}

// The firmware as an enciphered package, from the LOD file just written.
static bool writePackage(const QString& lodPath, const QString& packagePath, QString* error)
{
    // The stored LOD file is read back, so the package enciphers exactly the bytes on disk. This
    // requires firmware.lod to be written first.
    QFile lod(lodPath);
    if (!lod.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(lodPath);
        return false;
    }
    return writeFile(packagePath, FirmwarePackage::Encipher(lod.readAll()), error);
}

bool WriteSamples(const QString& outDir, const SampleOptions& options, QString* error)
{
    QStringList ramrunNames;
    // All ram-run names are worked out before anything is written, so a flash model that yields an
    // empty name fails without creating any folder or file.
    for (const RamrunTarget& target : RamrunTargets) {
        ramrunNames.append(ChipInfo::RamrunFname(target.link, ChipIdOf(target.family), options.flashModel));
        if (ramrunNames.back().isEmpty()) {
            if (error)
                *error = QStringLiteral("flash model \"%1\" cannot name a ram-run file")
                             .arg(QString::fromStdString(options.flashModel));
            return false;
        }
    }
    const QDir dir(outDir);
    if (!dir.mkpath(QStringLiteral("ramrun")) || !dir.mkpath(QStringLiteral("cfg"))) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(outDir);
        return false;
    }
    // The chain stops at the first failure, leaving the files already written in place.
    // writePackage() must come right after the firmware.lod store, because it reads that file.
    if (!storeLod(*MakeFirmware(options), dir.filePath(QStringLiteral("firmware.lod")), error) ||
        !writePackage(dir.filePath(QStringLiteral("firmware.lod")), dir.filePath(QStringLiteral("firmware.mvx")), error) ||
        !storeLod(*MakeCfp(options), dir.filePath(QStringLiteral("audio.cfp")), error) ||
        !writeFile(dir.filePath(QStringLiteral("gps.img")), MakeGpsImage(options), error) ||
        !writePhaseCheck(dir.filePath(QStringLiteral("cfg/PhaseCheck.ini")), error))
        return false;
    // Both loops walk RamrunTargets in the same order, so ramrunNames[i] is the name for target i.
    for (std::size_t i = 0; i < std::size(RamrunTargets); ++i) {
        const RamrunTarget& target = RamrunTargets[i];
        if (!storeLod(*MakeRamrun(target.family, target.link, options), dir.filePath(ramrunNames[qsizetype(i)]), error))
            return false;
    }
    return true;
}

} // namespace samples
