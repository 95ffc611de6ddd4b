// The calibration classes against plain target memory: the factories' version
// dispatch, the firmware's calibration records, the RF part names and flag.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "factory/calib_area.h"
#include "factory/calib_versions.h"
#include "image/chip_info.h"
#include "image/flash_info.h"
#include "link/local_connection.h"
#include "link/target_error.h"
#include "tests/support/memory_target.h"

namespace {

using namespace calib_area;

// These are target addresses chosen for the fake device's memory; publish writes the map table,
// the version and access records, and the structures there.
constexpr unsigned int kMapTable = 0x80100000;
constexpr unsigned int kVersionRecord = 0x80100100;
constexpr unsigned int kAccessRecord = 0x80100200;
constexpr unsigned int kStructures = 0x80101000; // one 0x100-byte structure per pointer
// The RF calibration base in flash, which flashPhysicalAddress converts before each direct write.
constexpr unsigned int kRfBase = 0x3FC000;
// The number of structure pointers that publish writes; one test later clears the last of them,
// index 12.
constexpr unsigned int kPointers = 13;

enum class Kind { None, V26, V27, V28 };

// Identifies the concrete class by dynamic_cast, trying 26, then 27, then 28; a null or
// unrecognised object gives None.
Kind KindOf(const Caliberation* calib)
{
    if (!calib)
        return Kind::None;
    if (dynamic_cast<const Calib26*>(calib))
        return Kind::V26;
    if (dynamic_cast<const Calib27*>(calib))
        return Kind::V27;
    return dynamic_cast<const Calib28*>(calib) ? Kind::V28 : Kind::None;
}

class CalibrationMemoryTest : public ::testing::Test {
protected:
    CalibrationMemoryTest() : device(std::make_shared<vtest::FakeDevice>(vtest::FakeDevice::Limits{})), connection(device)
    {
    }

    // Writes go word by word through the connection, so they reach the fake device like any other
    // transfer; a failed ASSERT returns from put only.
    void put(unsigned int address, const std::vector<unsigned int>& words)
    {
        for (std::size_t i = 0; i < words.size(); ++i)
            ASSERT_EQ(connection.write32(address + 4 * unsigned(i), words[i], DEFAULT_TIMEOUT), 0);
    }
    // structure(i) = 0x80101000 + 0x100 * i, so structure(2) is 0x80101200.
    unsigned int structure(int index) const { return kStructures + 0x100 * unsigned(index); }

    // The records of a firmware with calibration layout `word` and all pointers set.
    void publish(unsigned int word, unsigned int state = ACCESS_STATE_INITIALISED)
    {
        // The chain the code under test follows: the map-table pointer, then at map table + 0x90
        // the addresses of the version record and the access record.
        put(ChipInfo::mapTablePtrAddress(), {kMapTable});
        put(kMapTable + 0x90, {kVersionRecord, kAccessRecord});
        // The version word is the second word of the version record.
        put(kVersionRecord, {0, word, 0, 0});
        // The access record holds the version word, a zero word, the state word, and then the 13
        // structure pointers.
        std::vector<unsigned int> record = {word, 0, state};
        for (unsigned int i = 0; i < kPointers; ++i)
            record.push_back(structure(int(i)));
        put(kAccessRecord, record);
        // The default parts are the last entry of each name table, as the LastOfEachTable case
        // expects.
        parts(0x01000009, 0x0200000A, 0x0400000C);
    }
    void parts(unsigned int transceiver, unsigned int pa, unsigned int rfSwitch)
    {
        // The first word of structures 0, 1 and 2 holds the transceiver, PA and switch
        // identifiers.
        put(structure(0), {transceiver});
        put(structure(1), {pa});
        put(structure(2), {rfSwitch});
    }
    // Overwrites one pointer in the access record, for example with 0 so that a structure counts
    // as missing.
    void pointer(int index, unsigned int value) { put(kAccessRecord + 4 * (ACCESS_FIRST_POINTER + index), {value}); }

    std::shared_ptr<vtest::FakeDevice> device;
    LocalConnection connection;
    ChipInfo chip{&connection};
};

struct DispatchCase {
    const char* name;
    unsigned int word;
    Kind kind;
};

class CalibrationDispatchTest : public CalibrationMemoryTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(CalibrationDispatchTest, TheVersionWordInFlashPicksTheClass)
{
    // Only the flash word is set, at the RF base's physical address, and that word alone decides
    // the class.
    put(ChipInfo::flashPhysicalAddress(kRfBase), {GetParam().word});
    const std::unique_ptr<Caliberation> calib(CalibCreateByFlash(&connection, &chip, kRfBase));
    EXPECT_EQ(KindOf(calib.get()), GetParam().kind);
}

TEST_P(CalibrationDispatchTest, TheFirmwaresVersionRecordPicksTheClass)
{
    publish(GetParam().word);
    // The same word, reached through the map table and version record, must pick the same class as
    // the flash word did.
    const std::unique_ptr<Caliberation> calib(CalibCreateByMap(&connection, &chip));
    EXPECT_EQ(KindOf(calib.get()), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(VersionWords, CalibrationDispatchTest,
                         ::testing::Values(DispatchCase{"Version26", 0xCA1B0206, Kind::V26},
                                           DispatchCase{"Version27", 0xCA1B0207, Kind::V27},
                                           DispatchCase{"Version28", 0xCA1B0208, Kind::V28},
                                           DispatchCase{"Version29IsUnknown", 0xCA1B0209, Kind::None},
                                           DispatchCase{"AnotherTagIsNoCalibration", 0xCA1C0207, Kind::None},
                                           DispatchCase{"ErasedFlashIsNoCalibration", 0xFFFFFFFF, Kind::None}),
                         [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

TEST_F(CalibrationMemoryTest, AFailedReadCreatesNoCalibration)
{
    publish(0xCA1B0207);
    // Once the device stops answering, both factories fail their read and return null.
    device->answers = false;
    EXPECT_EQ(CalibCreateByFlash(&connection, &chip, kRfBase), nullptr);
    EXPECT_EQ(CalibCreateByMap(&connection, &chip), nullptr);
}

TEST_F(CalibrationMemoryTest, TheNamedFactoriesReadNothing)
{
    // Calib27Create must build its object without any transfer, because sends stays empty even
    // with the device silent.
    device->answers = false;
    const std::unique_ptr<Caliberation> calib(Calib27Create(&connection, &chip));
    EXPECT_EQ(KindOf(calib.get()), Kind::V27);
    EXPECT_TRUE(device->sends.empty());
}

struct FlagCase {
    const char* name;
    unsigned int word;
    int flag;
};

class RfCalibFlagTest : public CalibrationMemoryTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(RfCalibFlagTest, ReadsTheFlagAsASignedWord)
{
    // The flag is the word at RF base + RF_FLAG.
    put(ChipInfo::flashPhysicalAddress(kRfBase + RF_FLAG), {GetParam().word});
    FlashInfo flash;
    flash.calibRfBase = kRfBase;
    const std::unique_ptr<Caliberation> calib(Calib27Create(&connection, &chip));
    int flag = 0;
    ASSERT_EQ(calib->getRfCalibFlag(&flash, flag), 0);
    EXPECT_EQ(flag, GetParam().flag);
}

// 0x80000000 reads as INT32_MIN and 0xFFFFFFFF as -1, so the word is taken as a signed 32-bit
// value.
INSTANTIATE_TEST_SUITE_P(FlagWords, RfCalibFlagTest,
                         ::testing::Values(FlagCase{"OnlyBit31IsCalibrated", 0x80000000, INT32_MIN},
                                           FlagCase{"AllButBit31IsNotCalibrated", 0x7FFFFFFF, INT32_MAX},
                                           FlagCase{"ErasedReadsAsMinusOne", 0xFFFFFFFF, -1}),
                         [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

TEST_F(CalibrationMemoryTest, UnknownAddressesAreRefusedBeforeAnyTransfer)
{
    const std::unique_ptr<Caliberation> calib(Calib27Create(&connection, &chip));
    // A default FlashInfo is used; every call must refuse with TARGET_ERR_PARAM and send nothing.
    FlashInfo unknown;
    int flag = 0;
    EXPECT_EQ(calib->getRfCalibFlag(&unknown, flag), TARGET_ERR_PARAM);
    EXPECT_EQ(calib->checkRfCalibFcs(nullptr, &unknown), TARGET_ERR_PARAM);
    const std::vector<unsigned char> image(0x4000, 0);
    EXPECT_EQ(calib->writeCalibration(nullptr, &unknown, image.data()), TARGET_ERR_PARAM);
    EXPECT_TRUE(device->sends.empty());
}

struct PartCase {
    const char* name;
    unsigned int transceiver, pa, rfSwitch;
    const char *transceiverName, *paName, *switchName;
};

class RfPartNamesTest : public CalibrationMemoryTest, public ::testing::WithParamInterface<PartCase> {};

TEST_P(RfPartNamesTest, NamesKnownIdentifiersAndLeavesOthersUnchanged)
{
    const PartCase& c = GetParam();
    publish(0xCA1B0207);
    parts(c.transceiver, c.pa, c.rfSwitch);
    const std::unique_ptr<Caliberation> calib(Calib27Create(&connection, &chip));
    std::string transceiver = "unchanged", pa = "unchanged", rfSwitch = "unchanged";
    ASSERT_EQ(calib->getRfPartNames(transceiver, pa, rfSwitch), 0);
    EXPECT_EQ(transceiver, c.transceiverName);
    EXPECT_EQ(pa, c.paName);
    EXPECT_EQ(rfSwitch, c.switchName);
}

// Each part's identifiers count from a base: 0x01000000 for the transceiver, 0x02000000 for the PA
// and 0x04000000 for the switch. Indices 9, 10 and 12 are the last names, and one past the end, or
// an identifier below the base, leaves the string as it was passed.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, RfPartNamesTest,
    ::testing::Values(
        PartCase{"LastOfEachTable", 0x01000009, 0x0200000A, 0x0400000C, "XCV_8809", "Dummy_PA", "Dummy_SW"},
        PartCase{"FirstOfEachTable", 0x01000000, 0x02000000, 0x04000000, "XCV_Obsolete_0", "PA_Obsolete_0",
                 "SW_Obsolete_0"},
        PartCase{"InsideEachTable", 0x01000007, 0x02000008, 0x0400000A, "XCV_VLM_6220_G2_C1129", "PA_VLM_6625",
                 "SW_VLM_6625"},
        PartCase{"JustPastEachTable", 0x0100000A, 0x0200000B, 0x0400000D, "unchanged", "unchanged", "unchanged"},
        PartCase{"BelowEachBase", 0x00000009, 0x01000009, 0x02000000, "unchanged", "unchanged", "unchanged"}),
    [](const ::testing::TestParamInfo<PartCase>& info) { return std::string(info.param.name); });

TEST_F(CalibrationMemoryTest, PartNamesNeedTheThreeRfStructures)
{
    publish(0xCA1B0207);
    // With the PA pointer cleared, getRfPartNames fails before setting any name.
    pointer(VersionedCalibration::POWER_AMPLIFIER, 0);
    const std::unique_ptr<Caliberation> calib(Calib27Create(&connection, &chip));
    std::string transceiver, pa, rfSwitch;
    EXPECT_EQ(calib->getRfPartNames(transceiver, pa, rfSwitch), TARGET_ERR_FAILED);
    EXPECT_EQ(transceiver, "");
}

// Only the version word of the record that the map table names tells them
// apart: the same record with this family's word opens.
TEST_F(CalibrationMemoryTest, AnAccessRecordOfAnotherFamilyIsAVersionMismatch)
{
    publish(0xCA1B0207);
    put(kAccessRecord, {0xCA1B0307});
    const std::unique_ptr<Caliberation> calib(Calib28Create(&connection, &chip));
    bool incomplete = true, notInitialised = true;
    // On a version mismatch, both flags are cleared rather than left as they were passed in.
    EXPECT_EQ(calib->openCalibAccess(incomplete, notInitialised), TARGET_ERR_FAILED);
    EXPECT_FALSE(incomplete);
    EXPECT_FALSE(notInitialised);
    // Only the first word changes; the pointers and state that publish wrote stay, so the open
    // succeeds.
    put(kAccessRecord, {0xCA1B0208});
    EXPECT_EQ(calib->openCalibAccess(incomplete, notInitialised), 0);
}

TEST_F(CalibrationMemoryTest, VersionTwoSixNeedsTwelveStructuresAndLaterVersionsThirteen)
{
    publish(0xCA1B0207);
    // With the thirteenth pointer cleared, Calib26 still counts the record as complete, but
    // Calib27 does not.
    pointer(12, 0);
    bool incomplete = true, notInitialised = true;
    const std::unique_ptr<Caliberation> v26(Calib26Create(&connection, &chip));
    ASSERT_EQ(v26->openCalibAccess(incomplete, notInitialised), 0);
    EXPECT_FALSE(incomplete);
    const std::unique_ptr<Caliberation> v27(Calib27Create(&connection, &chip));
    ASSERT_EQ(v27->openCalibAccess(incomplete, notInitialised), 0);
    EXPECT_TRUE(incomplete);
    EXPECT_FALSE(notInitialised) << "only a complete record tells whether it is initialised";
}

TEST_F(CalibrationMemoryTest, ACompleteRecordWithoutTheStateWordIsNotInitialised)
{
    // The state word is 0 instead of ACCESS_STATE_INITIALISED, so the record is complete but not
    // initialised.
    publish(0xCA1B0208, 0);
    const std::unique_ptr<Caliberation> calib(Calib28Create(&connection, &chip));
    bool incomplete = true, notInitialised = false;
    ASSERT_EQ(calib->openCalibAccess(incomplete, notInitialised), 0);
    EXPECT_FALSE(incomplete);
    EXPECT_TRUE(notInitialised);
    // With the state word still 0, a 20 ms wait times out; once the word is written, the wait
    // returns 0.
    EXPECT_EQ(calib->waitCalibReady(20), TARGET_ERR_TIMEOUT);
    put(kAccessRecord + 4 * ACCESS_STATE_WORD, {ACCESS_STATE_INITIALISED});
    EXPECT_EQ(calib->waitCalibReady(DEFAULT_TIMEOUT), 0);
}

TEST_F(CalibrationMemoryTest, TheVersionRecordGivesMajorAndMinor)
{
    publish(0xCA1B0208);
    // A Calib26 object reports version 2.8 here, so the version comes from memory rather than from
    // the class.
    const std::unique_ptr<Caliberation> calib(Calib26Create(&connection, &chip));
    unsigned int major = 0, minor = 0;
    ASSERT_EQ(calib->getCalibVersion(major, minor), 0);
    EXPECT_EQ(major, 2u);
    EXPECT_EQ(minor, 8u);
    // currentVersion gives the whole word, 0xCA1B0208.
    EXPECT_EQ(static_cast<VersionedCalibration*>(calib.get())->currentVersion(), 0xCA1B0208u);
}

// The record lies wherever the running firmware put it: the map table says where.
TEST_F(CalibrationMemoryTest, TheVersionRecordIsTheOneTheMapTableNames)
{
    publish(0xCA1B0208);
    // 0x80100140 lies between the end of the version record and the access record at 0x80100200.
    constexpr unsigned int elsewhere = kVersionRecord + 0x40;
    put(elsewhere, {0, 0xCA1B0206, 0, 0});
    // Only the first of the two pointers at map table + 0x90 changes, so the access record stays
    // where publish put it.
    put(kMapTable + 0x90, {elsewhere});
    const std::unique_ptr<Caliberation> calib(Calib26Create(&connection, &chip));
    unsigned int major = 0, minor = 0;
    ASSERT_EQ(calib->getCalibVersion(major, minor), 0);
    EXPECT_EQ(major, 2u);
    EXPECT_EQ(minor, 6u);
}

TEST_F(CalibrationMemoryTest, CalibrationWordsAreReachedThroughTheOpenedRecord)
{
    publish(0xCA1B0207);
    const std::unique_ptr<Caliberation> calib(Calib27Create(&connection, &chip));
    unsigned int value = 0;
    // Before openCalibAccess no record is held, so a read fails with TARGET_ERR_NULL_POINTER.
    EXPECT_EQ(calib->readCalibWord(3, 8, value), TARGET_ERR_NULL_POINTER) << "before openCalibAccess";
    bool incomplete = false, notInitialised = false;
    ASSERT_EQ(calib->openCalibAccess(incomplete, notInitialised), 0);
    // Word 8 of structure 3 is written, then read back through the pointer taken from the access
    // record.
    ASSERT_EQ(calib->writeCalibWord(3, 8, 0x12345678), 0);
    ASSERT_EQ(calib->readCalibWord(3, 8, value), 0);
    EXPECT_EQ(value, 0x12345678u);
    // Index 13 is past the 13 pointers, numbered 0 to 12, so it is refused.
    EXPECT_EQ(calib->readCalibWord(13, 0, value), TARGET_ERR_PARAM);
}

TEST_F(CalibrationMemoryTest, TheNamedLiveOperationsAreNotOffered)
{
    const std::unique_ptr<Caliberation> calib(Calib28Create(&connection, &chip));
    short values[18] = {};
    unsigned char ramp = 0;
    // The count taken before the calls is the baseline, so each refused call, which returns -1,
    // must add no transfer.
    const std::size_t sentBefore = device->sends.size();
    EXPECT_EQ(calib->set_testflag(0, 1), -1);
    EXPECT_EQ(calib->set_updatetestflag(1), -1);
    EXPECT_EQ(calib->set_profile(0, values), -1);
    EXPECT_EQ(calib->set_ramp_curve(0, 0, 1), -1);
    EXPECT_EQ(calib->get_ramp_curve(0, 0, ramp), -1);
    EXPECT_EQ(calib->reset_rfparameters(), -1);
    EXPECT_EQ(calib->reset_bbparameters(), -1);
    EXPECT_EQ(device->sends.size(), sentBefore) << "an operation that is not offered reached the target";
}

TEST(CalibrationDefaults, ParameterTablesPerVersion)
{
    // t15 has 15 values; t17 is 16 descending values plus 3200, 17 in all; t18 adds 3300 and 3200
    // to the same 16, 18 in all.
    const std::vector<short> t15 = {3300, 3100, 2900, 2700, 2500, 2300, 2100, 1900, 1700, 1500, 1300, 1100, 900, 700, 500};
    std::vector<short> t17 = {3000, 2800, 2600, 2400, 2200, 2000, 1800, 1600, 1400, 1200, 1000, 800, 600, 400, 200, 0};
    std::vector<short> t18 = t17;
    t17.push_back(3200);
    t18.push_back(3300);
    t18.push_back(3200);
    const auto tables = [](Caliberation* calib) {
        std::vector<std::vector<short>> all;
        std::vector<short> values;
        // Profiles are read from index 0 until getDefaultProfile stops returning 0, so the number
        // of tables is checked as well as their values.
        for (int i = 0; calib->getDefaultProfile(i, values) == 0; ++i)
            all.push_back(values);
        return all;
    };
    // The connection and chip are null, because default profiles need no target.
    const std::unique_ptr<Caliberation> v26(Calib26Create(nullptr, nullptr));
    const std::unique_ptr<Caliberation> v28(Calib28Create(nullptr, nullptr));
    EXPECT_EQ(tables(v26.get()), (std::vector<std::vector<short>>{t15, t17, t18}));
    // Version 2.8 has a second 15-value table before the 17- and 18-value ones, while 2.6 has only
    // one.
    EXPECT_EQ(tables(v28.get()), (std::vector<std::vector<short>>{t15, t15, t17, t18}));
}

} // namespace
