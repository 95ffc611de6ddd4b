// The generated sample files are what the tests, the demo and the simulator rely on.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <iterator>
#include <vector>

#include "image/chip_info.h"
#include "image/flash_info.h"
#include "image/lod_data.h"
#include "link/fcs.h"
#include "link/memory_access.h"
#include "image/lod_packet.h"
#include "tools/flash_image_match.h"
#include "tools/sample_data.h"

namespace {

// Each test gets a fresh temporary directory with every sample written from default options. A
// failed ASSERT in SetUp stops the test before its body runs.
class SampleFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(samples::WriteSamples(dir.path(), options, &error)) << error.toStdString();
    }

    std::unique_ptr<LodData> load(const QString& name)
    {
        auto image = std::make_unique<LodData>();
        // EXPECT rather than ASSERT, so a failed load still returns an image and the test's own
        // checks report what is missing.
        EXPECT_TRUE(image->load(dir.filePath(name))) << name.toStdString();
        return image;
    }

    QTemporaryDir dir;
    samples::SampleOptions options;
};

TEST_F(SampleFiles, FirmwareCarriesLayoutBootHeaderDataAndErasedRuns)
{
    const auto firmware = load("firmware.lod");
    ASSERT_NE(firmware->getHeader(), nullptr);
    FlashInfo layout;
    layout.loadFromLodHeader(*firmware->getHeader());
    EXPECT_EQ(layout.model, "SIMNOR32");
    EXPECT_EQ(layout.flashSize, 0x400000u);
    EXPECT_EQ(layout.calibBase, 0x3FA000u);
    EXPECT_EQ(layout.factSettingsBase, 0x3FE000u);
    EXPECT_EQ(layout.calibRfBase, 0x3FC000u);

    const LodPacket* first = firmware->packets().front();
    EXPECT_EQ(first->baseAddress, samples::FlashImageBase);
    EXPECT_TRUE(ChipInfo::isBootMagicHeader(first->data.constData()));

    bool erasedRun = false, dataRun = false;
    // Every packet must lie in flash, with size and offset multiples of 4096 bytes, and must end
    // at or before the layout's user data base.
    for (const LodPacket* p : firmware->packets()) {
        EXPECT_TRUE(ChipInfo::isFlash(p->baseAddress));
        EXPECT_EQ(p->size() % 4096, 0u);
        EXPECT_EQ(ChipInfo::flashOffset(p->baseAddress) % 4096, 0u);
        EXPECT_LE(ChipInfo::flashOffset(p->baseAddress) + p->size(), layout.userDataBase);
        // Each packet is scanned in blocks of 1024 words (4 KiB). An all-0xFFFFFFFF block counts
        // as erased and any other block as data. A tail shorter than 1024 words is not looked at.
        // The firmware needs at least one block of each kind.
        for (qsizetype i = 0; i + 1024 <= p->data.size(); i += 1024) {
            const bool erased = std::all_of(p->data.begin() + i, p->data.begin() + i + 1024,
                                            [](unsigned int w) { return w == 0xFFFFFFFF; });
            (erased ? erasedRun : dataRun) = true;
        }
    }
    EXPECT_TRUE(erasedRun);
    EXPECT_TRUE(dataRun);
    EXPECT_TRUE(QFile(dir.filePath("firmware.lod")).open(QIODevice::ReadOnly));
    QFile text(dir.filePath("firmware.lod"));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    // The leading newline requires the checksum to start its own line.
    EXPECT_TRUE(text.readAll().contains("\n#checksum="));
}

TEST_F(SampleFiles, CfpFitsTheCalibrationArea)
{
    const auto cfp = load("audio.cfp");
    // 0x4000 bytes of erased words from offset 0x3FA000 reach 0x3FE000, which spans calibBase up
    // to factSettingsBase in the layout checked above. Each CFP packet must copy into that area.
    LodPacket area(ChipInfo::flashPhysicalAddress(0x3FA000));
    area.data = QVector<unsigned int>(0x4000 / 4, 0xFFFFFFFF);
    ASSERT_FALSE(cfp->packets().isEmpty());
    for (LodPacket* p : cfp->packets())
        EXPECT_TRUE(area.copyData(p));
}

TEST_F(SampleFiles, GpsImageAndStationFile)
{
    QFile gps(dir.filePath("gps.img"));
    ASSERT_TRUE(gps.open(QIODevice::ReadOnly));
    EXPECT_GT(gps.size(), 64 * 1024);

    QSettings ini(dir.filePath("cfg/PhaseCheck.ini"), QSettings::IniFormat);
    // Base 0 lets toUInt read a 0x prefix. The mask ignores the low byte, so only the upper 24
    // bits are checked.
    const unsigned int magic = ini.value("VERSION/MAGIC NUMBER").toString().toUInt(nullptr, 0);
    EXPECT_EQ(magic & 0xFFFFFF00u, 0xFAC00200u);
    EXPECT_FALSE(ini.value("STATION/STATION 0").toString().isEmpty());
}

struct RamrunCase {
    vsim::ChipFamily family;
    std::uint32_t link;
};

TEST_F(SampleFiles, RamrunImagesCarryAValidDescriptorForEachChipAndLink)
{
    const RamrunCase cases[] = {
        {vsim::ChipFamily::Chip8809, 1}, {vsim::ChipFamily::Chip8826, 1}, {vsim::ChipFamily::Chip8955, 1},
        {vsim::ChipFamily::Chip8955U01, 1}, {vsim::ChipFamily::Chip8809, 2}, {vsim::ChipFamily::Chip8826, 2},
        {vsim::ChipFamily::Chip8955, 2}};
    // Seven cases: link 1 for all four families and link 2 for three of them. The directory must
    // hold exactly that many files, so no extra ramrun image is written.
    EXPECT_EQ(QDir(dir.filePath("ramrun")).entryList(QDir::Files).size(), qsizetype(std::size(cases)));
    for (const RamrunCase& c : cases) {
        const QString name = ChipInfo::RamrunFname(c.link, samples::ChipIdOf(c.family), options.flashModel);
        SCOPED_TRACE(name.toStdString());
        const auto image = load(name);
        // The layout is the descriptor first, an empty packet second and the body third. The body
        // must agree with the descriptor's address, size and FCS.
        ASSERT_EQ(image->packets().size(), 3);
        const LodPacket* head = image->packets()[0];
        EXPECT_EQ(ChipInfo::physicalAddress(head->baseAddress), vsim::RAMRUN_DESCRIPTOR_ADDRESS);
        EXPECT_TRUE(image->packets()[1]->data.isEmpty());
        vsim::RamrunDescriptor descriptor;
        ASSERT_TRUE(vsim::RamrunDescriptor::decode(head->data.constData(), descriptor));
        EXPECT_EQ(descriptor.family, c.family);
        EXPECT_EQ(descriptor.link, c.link);
        EXPECT_EQ(descriptor.flashModel, options.flashModel);

        const LodPacket* body = image->packets()[2];
        EXPECT_EQ(ChipInfo::physicalAddress(body->baseAddress), descriptor.bodyAddress);
        EXPECT_EQ(body->size(), descriptor.bodySize);
        EXPECT_EQ(body->fcs(), descriptor.bodyFcs);
        const unsigned int end = descriptor.bodyAddress + descriptor.bodySize;
        // The whole body, from bodyAddress up to its end, must fall inside the fixed bounds.
        EXPECT_TRUE(descriptor.bodyAddress >= 0x01C00280 && end <= 0x01C0C000);
    }
}

TEST(SampleData, SameSeedSameBytesOtherSeedOtherBytes)
{
    samples::SampleOptions a, b;
    b.seed = 2;
    // Generation is deterministic: the same options give identical bytes and only a different seed
    // changes them.
    EXPECT_EQ(samples::MakeGpsImage(a), samples::MakeGpsImage(a));
    EXPECT_NE(samples::MakeGpsImage(a), samples::MakeGpsImage(b));
    EXPECT_EQ(samples::MakeFirmware(a)->packets()[1]->data, samples::MakeFirmware(a)->packets()[1]->data);
}

TEST(SampleData, UnsafeFlashModelIsRefused)
{
    QTemporaryDir dir;
    samples::SampleOptions options;
    options.flashModel = "../escape";
    QString error;
    EXPECT_FALSE(samples::WriteSamples(dir.path(), options, &error));
    EXPECT_FALSE(error.isEmpty());
    // The directory is still empty after the refusal, so the flash model is checked before any
    // file is written.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

} // namespace

// The judge of every production run in the tests and the soak: it must name the
// first byte that differs, words read little-endian, and count a packet that
// runs past the flash's end as not held.
TEST(FlashImageMatch, NamesTheFirstFlashByteUnlikeTheImage)
{
    LodData image;
    auto* low = new LodPacket(ChipInfo::flashPhysicalAddress(0x10));
    // Stored little-endian, 0x44332211 becomes the bytes 11 22 33 44, which is exactly how
    // lowBytes places it at offset 0x10.
    low->data = {0x44332211, 0x88776655};
    auto* high = new LodPacket(ChipInfo::flashPhysicalAddress(0x40));
    high->data = {0xDDCCBBAA};
    image.addPacket(low);
    image.addPacket(high);

    // 0x44 bytes end exactly at the high packet's end (0x40 + 4). Bytes outside both packets stay
    // 0xFF.
    std::vector<std::uint8_t> flash(0x44, 0xFF);
    const std::uint8_t lowBytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::copy(std::begin(lowBytes), std::end(lowBytes), flash.begin() + 0x10);
    const std::uint8_t highBytes[] = {0xAA, 0xBB, 0xCC, 0xDD};
    std::copy(std::begin(highBytes), std::end(highBytes), flash.begin() + 0x40);
    // -1 means every byte the image covers matches.
    EXPECT_EQ(flash_match::FirstDifference(image, flash), -1);

    struct Case {
        const char* what;
        std::size_t spoilAt; // flash offset given another value
        std::size_t flashSize;
        long long expected;
    };
    // Flipping byte 0x13 turns 0x44 into 0x45 and is reported at 0x13. Byte 0x20 lies outside both
    // packets, so it is ignored. With the flash cut to 0x42, the high packet's bytes from 0x42 on
    // are missing, and 0x42 is reported.
    const Case cases[] = {
        {"the last byte of the first word", 0x13, 0x44, 0x13},
        {"a byte of the second packet", 0x41, 0x44, 0x41},
        {"a byte between the packets", 0x20, 0x44, -1},
        {"a flash that ends inside the second packet", 0x44, 0x42, 0x42},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> spoilt = flash;
        // A spoil point past the flash flips nothing, so the short-flash case fails only through
        // its missing bytes.
        if (c.spoilAt < spoilt.size())
            spoilt[c.spoilAt] ^= 0x01;
        spoilt.resize(c.flashSize);
        EXPECT_EQ(flash_match::FirstDifference(image, spoilt), c.expected) << c.what;
    }
}
