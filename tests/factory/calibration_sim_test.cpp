// The calibration classes against a simulated module: the RF calibration in its
// flash, written around and checked through the flash programmer, and the
// running firmware's calibration records.

#include <gtest/gtest.h>

#include <memory>

#include "factory/calib_area.h"
#include "factory/calib_versions.h"
#include "image/flash_info.h"
#include "image/flash_programmer_protocol.h"
#include "link/target_error.h"
#include "sim/chip/flash_layout.h"
#include "tests/flash/programmer_fixture.h"

namespace {

using namespace calib_area;
using Bytes = std::vector<std::uint8_t>;

// Derives the calibration classes' inputs from the simulated module's flash layout.
// startProgrammer or startFirmware must run first, since layout() reads module's options.
class CalibrationSimTest : public ProgrammerFixture {
protected:
    // Fills only the three calibration fields of FlashInfo from the simulated layout for this
    // flash size. Every other field keeps FlashInfo's default.
    FlashInfo layout() const
    {
        const vsim::FlashLayout l = vsim::FlashLayout::forFlashSize(module->options().flashSize);
        FlashInfo flash;
        flash.calibBase = l.calibBase;
        flash.calibSize = l.calibSize;
        flash.calibRfBase = l.calibRfBase;
        return flash;
    }
    std::unique_ptr<Caliberation> byFlash() const
    {
        // The factory chooses a class from what it finds at the RF base in flash and can return
        // null, as the module without calibration shows.
        return std::unique_ptr<Caliberation>(CalibCreateByFlash(connection, chip, layout().calibRfBase));
    }
    Bytes flashRange(std::uint32_t offset, std::uint32_t size) const
    {
        // Copies the whole simulated flash and slices it, so offset + size must lie within it for
        // the iterators to stay valid.
        const Bytes all = flash();
        return Bytes(all.begin() + offset, all.begin() + offset + size);
    }
};

TEST_F(CalibrationSimTest, AProvisionedCalibrationPassesItsCheckWhichWritesNothing)
{
    // With default options the factory chooses Calib27, as the dynamic_cast below requires.
    startProgrammer();
    const Bytes before = flash();
    const std::unique_ptr<Caliberation> calib = byFlash();
    ASSERT_NE(dynamic_cast<Calib27*>(calib.get()), nullptr);
    const FlashInfo flash = layout();
    // A passing check must cost one CHECK_FCS command and nothing that erases or writes, as the
    // command counts and the unchanged flash confirm.
    EXPECT_EQ(calib->checkRfCalibFcs(programmer, &flash), 0);
    int flag = 0;
    ASSERT_EQ(calib->getRfCalibFlag(&flash, flag), 0);
    // A provisioned flag reads back as a negative int, as the word 0x80000000 does in the flag
    // cases below.
    EXPECT_LT(flag, 0);
    bool incomplete = true, notInitialised = true;
    EXPECT_EQ(calib->openCalibAccess(incomplete, notInitialised), 0) << "the firmware's records outlive the monitor";

    EXPECT_EQ(commands(FPC_CMD_CHECK_FCS).size(), 1u);
    for (unsigned int code : {FPC_CMD_ERASE, FPC_CMD_ERASE_PROGRAM, FPC_CMD_OVERWRITE, FPC_CMD_FACT_WRITE})
        EXPECT_TRUE(commands(code).empty()) << code;
    EXPECT_EQ(this->flash(), before);
}

TEST_F(CalibrationSimTest, ADamagedCalibrationFailsItsCheck)
{
    vsim::ModuleOptions options;
    // With the damaged option the check has to report TARGET_ERR_CRC, not just any nonzero error.
    options.calibration.damaged = true;
    startProgrammer(options);
    const std::unique_ptr<Caliberation> calib = byFlash();
    ASSERT_NE(calib, nullptr);
    const FlashInfo flash = layout();
    EXPECT_EQ(calib->checkRfCalibFcs(programmer, &flash), TARGET_ERR_CRC);
}

TEST_F(CalibrationSimTest, AModuleWithoutCalibrationGetsNoCalibrationObject)
{
    vsim::ModuleOptions options;
    // Layout version 0 leaves the module without calibration, and the factory then returns null
    // instead of an object.
    options.calibration.layoutVersion = 0;
    startFirmware(options);
    EXPECT_EQ(byFlash(), nullptr);
}

struct FlagCase {
    const char* name;
    std::uint32_t word;
    int flag;
};

class CalibrationFlagSimTest : public CalibrationSimTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(CalibrationFlagSimTest, TheProvisionedFlagReadsBackSigned)
{
    vsim::ModuleOptions options;
    options.calibration.flag = GetParam().word;
    startFirmware(options);
    const std::unique_ptr<Caliberation> calib = byFlash();
    ASSERT_NE(calib, nullptr);
    const FlashInfo flash = layout();
    int flag = 0;
    ASSERT_EQ(calib->getRfCalibFlag(&flash, flag), 0);
    // The flag word comes back as a signed 32-bit value. 0x80000000 becomes INT32_MIN, 0x7FFFFFFF
    // stays INT32_MAX and the erased 0xFFFFFFFF becomes -1.
    EXPECT_EQ(flag, GetParam().flag);
}

INSTANTIATE_TEST_SUITE_P(FlagWords, CalibrationFlagSimTest,
                         ::testing::Values(FlagCase{"Calibrated", 0x80000000, INT32_MIN},
                                           FlagCase{"NotCalibrated", 0x7FFFFFFF, INT32_MAX},
                                           FlagCase{"Erased", 0xFFFFFFFF, -1}),
                         [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

// Whether the area is shrunk to begin exactly at the RF calibration, which makes rfOffset 0.
struct WriteCase {
    const char* name;
    bool rfAtCalibBase;
};

class WriteCalibrationTest : public CalibrationSimTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteCalibrationTest, KeepsTheRfCalibrationWhateverTheImageHoldsThere)
{
    startProgrammer();
    FlashInfo flash = layout();
    if (GetParam().rfAtCalibBase) {
        // An area that starts with the RF calibration and ends at the factory settings.
        flash.calibSize -= flash.calibRfBase - flash.calibBase;
        // This runs after calibSize has shrunk by the gap. In the opposite order the gap would
        // already be zero, and the area's end would move.
        flash.calibBase = flash.calibRfBase;
    }
    // Offset of the RF calibration inside both the area and the image; it is 0 in the
    // rfAtCalibBase case.
    const std::uint32_t rfOffset = flash.calibRfBase - flash.calibBase;
    const Bytes before = flashRange(flash.calibBase, flash.calibSize);
    const Bytes image = RandomBytes(flash.calibSize, 7);
    const std::unique_ptr<Caliberation> calib(Calib27Create(connection, chip));
    ASSERT_EQ(calib->writeCalibration(programmer, &flash, image.data()), 0);

    // The area must equal the image except for RF bytes the library keeps from flash. These are
    // the first RF_COVERED_SIZE bytes and the 4-byte words at RF_PRESERVED and RF_FCS, all counted
    // from the RF base.
    Bytes expected = image;
    const auto keep = [&](std::uint32_t from, std::uint32_t size) {
        std::copy_n(before.begin() + rfOffset + from, size, expected.begin() + rfOffset + from);
    };
    keep(0, RF_COVERED_SIZE);
    keep(RF_PRESERVED, 4);
    keep(RF_FCS, 4);
    EXPECT_EQ(flashRange(flash.calibBase, flash.calibSize), expected);
    // The FCS word kept from flash must still match the kept RF bytes, so the check passes after
    // the write.
    EXPECT_EQ(calib->checkRfCalibFcs(programmer, &flash), 0);

    const auto overwrites = commands(FPC_CMD_OVERWRITE);
    // Exactly two overwrites, one on each side of the covered RF bytes. In the rfAtCalibBase case
    // the first one still goes out, with size 0.
    ASSERT_EQ(overwrites.size(), 2u);
    EXPECT_EQ(overwrites[0].flashOffset, flash.calibBase);
    EXPECT_EQ(overwrites[0].size, rfOffset);
    EXPECT_EQ(overwrites[1].flashOffset, flash.calibRfBase + RF_COVERED_SIZE);
    EXPECT_EQ(overwrites[1].size, flash.calibSize - rfOffset - RF_COVERED_SIZE);
}

INSTANTIATE_TEST_SUITE_P(RfBases, WriteCalibrationTest,
                         ::testing::Values(WriteCase{"RfBehindTheAudioParameters", false},
                                           WriteCase{"RfAtTheCalibrationBase", true}),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(CalibrationSimTest, AnRfCalibrationOutsideTheAreaIsRefusedBeforeAnyWrite)
{
    startProgrammer();
    FlashInfo flash = layout();
    flash.calibRfBase = flash.calibBase + flash.calibSize - 0x1000; // its tail would lie past the area
    const Bytes image(flash.calibSize, 0);
    const std::unique_ptr<Caliberation> calib(Calib27Create(connection, chip));
    EXPECT_EQ(calib->writeCalibration(programmer, &flash, image.data()), TARGET_ERR_PARAM);
    // An RF base in front of the area start is refused as well.
    flash.calibRfBase = flash.calibBase - 0x2000;
    EXPECT_EQ(calib->writeCalibration(programmer, &flash, image.data()), TARGET_ERR_PARAM);
    flash.calibRfBase = flash.calibBase;
    // image holds only the earlier calibSize bytes, so this refusal has to come before any of the
    // image is read. calibBase + calibSize also wraps past 2^32 for any base of 0x10 or more.
    flash.calibSize = 0xFFFFFFF0; // beyond any flash
    EXPECT_EQ(calib->writeCalibration(programmer, &flash, image.data()), TARGET_ERR_PARAM);
    // None of the three refused calls sent an overwrite to the programmer.
    EXPECT_TRUE(commands(FPC_CMD_OVERWRITE).empty());
}

struct FirmwareCase {
    const char* name;
    std::uint32_t layoutVersion;
    std::uint32_t transceiverId;
    const char* transceiver; // "unchanged": an identifier outside the names
};

class FirmwareCalibrationTest : public CalibrationSimTest, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(FirmwareCalibrationTest, TheRunningFirmwareNamesItsRfParts)
{
    const FirmwareCase& c = GetParam();
    vsim::ModuleOptions options;
    options.calibration.layoutVersion = c.layoutVersion;
    options.calibration.transceiverId = c.transceiverId;
    startFirmware(options);
    const std::unique_ptr<Caliberation> calib(CalibCreateByMap(connection, chip));
    ASSERT_NE(calib, nullptr);
    // The expected word ORs the layout version into 0xCA1B0000; for example, 0x0207 gives
    // 0xCA1B0207.
    EXPECT_EQ(static_cast<VersionedCalibration*>(calib.get())->expectedVersionWord(), 0xCA1B0000 | c.layoutVersion);

    bool incomplete = true, notInitialised = true;
    ASSERT_EQ(calib->openCalibAccess(incomplete, notInitialised), 0);
    EXPECT_FALSE(incomplete);
    EXPECT_FALSE(notInitialised);
    // transceiver is preset so that the unknown-identifier case can show getRfPartNames leaving it
    // as it was while still returning 0.
    std::string transceiver = "unchanged", pa, rfSwitch;
    ASSERT_EQ(calib->getRfPartNames(transceiver, pa, rfSwitch), 0);
    EXPECT_EQ(transceiver, c.transceiver);
    EXPECT_EQ(pa, "Dummy_PA");
    EXPECT_EQ(rfSwitch, "Dummy_SW");
    unsigned int major = 0, minor = 0;
    ASSERT_EQ(calib->getCalibVersion(major, minor), 0);
    // The major goes in the high byte, so 0x0207 splits into major 2 and minor 7.
    EXPECT_EQ(major << 8 | minor, c.layoutVersion);
}

INSTANTIATE_TEST_SUITE_P(
    Firmwares, FirmwareCalibrationTest,
    ::testing::Values(FirmwareCase{"Version26With8808", 0x0206, 0x01000008, "XCV_8808"},
                      FirmwareCase{"Version27With8809", 0x0207, 0x01000009, "XCV_8809"},
                      FirmwareCase{"Version28WithAnUnknownTransceiver", 0x0208, 0x0100000A, "unchanged"}),
    [](const ::testing::TestParamInfo<FirmwareCase>& info) { return std::string(info.param.name); });

TEST_F(CalibrationSimTest, WithoutCalibrationInFlashTheFirmwareReportsItNotInitialised)
{
    vsim::ModuleOptions options;
    options.calibration.layoutVersion = 0;
    startFirmware(options);
    const std::unique_ptr<Caliberation> calib(CalibCreateByMap(connection, chip));
    ASSERT_NE(calib, nullptr);
    // notInitialised starts false, so only openCalibAccess can make it true here.
    bool incomplete = true, notInitialised = false;
    ASSERT_EQ(calib->openCalibAccess(incomplete, notInitialised), 0);
    EXPECT_FALSE(incomplete);
    EXPECT_TRUE(notInitialised);
}

} // namespace
