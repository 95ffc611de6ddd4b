// What the running firmware publishes, read the way the host's flash layout and
// calibration code reads it, for each layout version.

#include "sim_fixture.h"

#include <sstream>

#include "factory/calib_area.h"
#include "link/fcs.h"
#include "link/memory_access.h"
#include "sim/chip/chip_registers.h"
#include "sim/chip/firmware_records.h"
#include "sim/chip/flash_layout.h"

namespace vsim_test {
namespace {

using namespace vsim;

class FirmwareRecordsTest : public SimTest, public ::testing::WithParamInterface<int> {
protected:
    std::uint32_t word(std::uint32_t address)
    {
        // A failed read is recorded against the test and gives 0, so later reads still run.
        const auto v = host->read32(address);
        EXPECT_TRUE(v) << std::hex << address;
        return v.value_or(0);
    }
    // Follows the map-table pointer to the table, then reads the word at `offset` within it.
    std::uint32_t slot(std::uint32_t offset) { return word(word(MAP_TABLE_POINTER) + offset); }
    std::string text(std::uint32_t address, std::uint16_t size)
    {
        const auto bytes = host->readBlock(address, size);
        EXPECT_TRUE(bytes);
        // Keeps the bytes up to the first NUL, or the whole block when there is none.
        return bytes ? std::string(bytes->begin(), std::find(bytes->begin(), bytes->end(), 0)) : "";
    }
};

TEST_P(FirmwareRecordsTest, DescribeTheLayoutOfTheFlashSize)
{
    ModuleOptions options;
    options.layoutVersion = GetParam();
    options.flashSize = 0x400000;
    start(options);
    const FlashLayout layout = FlashLayout::forFlashSize(options.flashSize);
    // For a 4 MiB flash (0x400000) the calibration area starts at 0x3FA000 and the factory area at
    // 0x3FE000.
    ASSERT_EQ(layout.calibBase, 0x3FA000u);
    ASSERT_EQ(layout.factoryBase, 0x3FE000u);

    const std::uint32_t map = word(MAP_TABLE_POINTER);
    // The top three bits 100 or 101 cover 0x80000000 to 0xBFFFFFFF; the PSRAM alias 0x82000000
    // gives 0b100.
    EXPECT_TRUE((map >> 29) == 0b100 || (map >> 29) == 0b101) << "a cached or uncached RAM address";

    const std::uint32_t memdVersion = slot(MAP_MEMD_VERSION_SLOT);
    // The memd version record holds the layout version at +4 and a pointer to its text at +12.
    EXPECT_EQ(word(memdVersion + 4), std::uint32_t(GetParam()));
    std::istringstream words(text(word(memdVersion + 12), 64));
    std::string memd, forWord, model, branch;
    words >> memd >> forWord >> model >> branch;
    EXPECT_EQ(memd + " " + forWord + " " + model, "MEMD for SIMNOR32");
    EXPECT_EQ(branch.rfind("Branch:", 0), 0u);

    const std::uint32_t access = slot(MAP_MEMD_ACCESS_SLOT);
    if (GetParam() == 0) {
        // Layout version 0 publishes no access record, so the slot holds 0.
        EXPECT_EQ(access, 0u);
    } else {
        const auto record = host->readBlock(access, 40);
        ASSERT_TRUE(record);
        const auto at = [&](int offset) { return LoadLe32(record->data() + offset); };
        EXPECT_EQ(at(4), layout.calibBase);
        EXPECT_EQ(at(8), layout.calibSize);
        EXPECT_EQ(at(12), layout.calibRfBase);
        EXPECT_EQ(at(16), layout.factoryBase);
        EXPECT_EQ(at(20), layout.factorySize);
        if (GetParam() == 1) {
            // Version 1 keeps the flash size and user-data area in a separate 24-byte record
            // reached through the pointer at +24; version 2 holds them inline at +28 to +36.
            const auto d = host->readBlock(at(24), 24);
            ASSERT_TRUE(d);
            EXPECT_LE((*d)[0], 16);
            EXPECT_NE(LoadLe32(d->data() + 4), 0u);
            EXPECT_EQ(LoadLe32(d->data() + 8), options.flashSize);
            EXPECT_EQ(LoadLe32(d->data() + 12), layout.userDataBase);
            EXPECT_EQ(LoadLe32(d->data() + 16), layout.userDataSize);
        } else {
            EXPECT_EQ(at(28), options.flashSize);
            EXPECT_EQ(at(32), layout.userDataBase);
            EXPECT_EQ(at(36), layout.userDataSize);
        }
    }
    EXPECT_EQ(text(word(slot(MAP_MMI_VERSION_SLOT) + 12), 128), options.firmwareVersion);
    EXPECT_EQ(word(slot(MAP_CALIB_VERSION_SLOT) + 4), 0xCA1B0207u);
    // Only the upper three bytes of the calibration access word are checked; the low byte may
    // vary.
    EXPECT_EQ(word(slot(MAP_CALIB_ACCESS_SLOT)) & 0xFFFFFF00u, 0xCA1B0200u);
}

INSTANTIATE_TEST_SUITE_P(LayoutVersions, FirmwareRecordsTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "LayoutVersion" + std::to_string(info.param);
                         });

using FlashContentTest = SimTest;

TEST_F(FlashContentTest, BootHeaderRepeatsFirstAtTheFlashSize)
{
    ModuleOptions options;
    options.flashSize = 0x200000;
    start(options);
    // Flash is read through its mapping at 0x88000000.
    const auto header = [&](std::uint32_t offset) { return host->readBlock(0x88000000 + offset, 16); };
    const Bytes expected = {0x45, 0x00, 0xEF, 0xD9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(header(0), expected);
    // A 2 MiB flash: the header shows again at 0x200000, one flash size on, but not at the half
    // size 0x100000.
    EXPECT_NE(header(0x100000), expected);
    EXPECT_EQ(header(0x200000), expected);
}

TEST_F(FlashContentTest, RfCalibrationIsCalibratedAndMatchesItsFcs)
{
    start();
    // The RF calibration base from the layout, seen through the 0x88000000 mapping.
    const std::uint32_t rf = 0x88000000 + FlashLayout::forFlashSize(module->options().flashSize).calibRfBase;
    EXPECT_EQ(host->read32(rf), 0xCA1B0207u);
    const auto flag = host->read32(rf + calib_area::RF_FLAG);
    ASSERT_TRUE(flag);
    // Read as signed, the flag is negative, so its top bit is set.
    EXPECT_LT(std::int32_t(*flag), 0);
    auto covered = host->readBlock(rf, calib_area::RF_COVERED_SIZE);
    ASSERT_TRUE(covered);
    const auto stored = host->read32(rf + calib_area::RF_FCS);
    ASSERT_TRUE(stored);
    // The stored word keeps the three FCS bytes in reverse order and the top byte is dropped: a
    // stored 0x00332211 gives 0x112233.
    const std::uint32_t expected = (*stored & 0xFF) << 16 | (*stored >> 8 & 0xFF) << 8 | (*stored >> 16 & 0xFF);
    EXPECT_EQ(FCSCalculate(covered->data(), int(covered->size())), expected);
}

} // namespace
} // namespace vsim_test
