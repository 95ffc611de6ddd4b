// The factory data block's operations on the host copy, and the IMEI rules.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "factory/factory_block.h"
#include "factory/factory_set2.h"
#include "image/flash_info.h"
#include "link/target_error.h"
#include "station_list.h"

namespace {

// Five station names in slot order; slot 2 is empty on purpose, and "ANTENNA_CHECK" is one
// character longer than a stored name keeps.
const QStringList kStations = {"SMT", "CALIBRATION1", "", "FINAL_TEST1", "ANTENNA_CHECK"};

FlashInfo FactoryLayout()
{
    FlashInfo flash;
    flash.factSettingsBase = 0x3FE000;
    flash.factSettingsSize = 0x2000;
    return flash;
}

class FactorySetTest : public ::testing::Test {
protected:
    // Declared before block, so the station list exists when CreateFactorySet runs and, since
    // members are destroyed in reverse order, outlives the block.
    StationList stations{kStations};
    // Made with no target connection and no chip info, so each test works only on the host copy of
    // the block.
    std::unique_ptr<FactorySet> block{CreateFactorySet(FactoryLayout(), nullptr, nullptr)};
};

// Whether a text is an IMEI (fourteen digits, or fifteen whose last is the Luhn
// check digit), and the fifteen digits that fourteen become with their check digit.
struct ImeiCase {
    const char* name;
    const char* text;
    bool valid;
    const char* withCheckDigit; // "": none is added
};

class IMEITest : public ::testing::TestWithParam<ImeiCase> {};

// Both functions are static, so no block is needed. For 49015420323751, doubling every second
// digit from the last gives 2, 14, 4, 0, 8, 2, 18, whose digit sums total 30; the other digits
// total 22, and (10 - 52 mod 10) mod 10 = 8 is the check digit.
TEST_P(IMEITest, IsValidAndGetsItsCheckDigitByTheRules)
{
    const ImeiCase& c = GetParam();
    EXPECT_EQ(FactorySet::IsIMEIValid(c.text), c.valid);
    EXPECT_EQ(FactorySet::AddIMEIChecksum(c.text), c.withCheckDigit);
}

// AddIMEIChecksum gives "" for any text that is not exactly fourteen digits, valid fifteen-digit
// IMEIs included, so only fourteen-digit rows expect a result. Any fourteen digits are valid,
// while fifteen are valid only with the right last digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, IMEITest,
    ::testing::Values(
        ImeiCase{"ARealWorldIMEIPassesTheLuhnCheck", "490154203237518", true, ""},
        ImeiCase{"ASecondRealWorldIMEIPassesTheLuhnCheck", "356938035643809", true, ""},
        ImeiCase{"AThirdRealWorldIMEIPassesTheLuhnCheck", "352099001761481", true, ""},
        ImeiCase{"AChangedLastDigitFailsTheCheck", "490154203237519", false, ""},
        ImeiCase{"ASecondChangedLastDigitFailsTheCheck", "356938035643800", false, ""},
        ImeiCase{"AThirdChangedLastDigitFailsTheCheck", "352099001761482", false, ""},
        ImeiCase{"FourteenDigitsAreValidAndGetTheirCheckDigit", "49015420323751", true, "490154203237518"},
        ImeiCase{"SecondFourteenDigitsGetTheirCheckDigit", "35693803564380", true, "356938035643809"},
        ImeiCase{"ThirdFourteenDigitsGetTheirCheckDigit", "35209900176148", true, "352099001761481"},
        ImeiCase{"AnyFourteenDigitsAreValidWithoutACheckDigit", "12345678901234", true, "123456789012347"},
        ImeiCase{"FourteenZerosGetAZeroCheckDigit", "00000000000000", true, "000000000000000"},
        ImeiCase{"AnEmptyTextIsInvalid", "", false, ""},
        ImeiCase{"ThirteenDigitsAreInvalidAndGetNoCheckDigit", "4901542032375", false, ""},
        ImeiCase{"SixteenDigitsAreInvalid", "4901542032375180", false, ""},
        ImeiCase{"ALetterInFifteenIsInvalid", "49015420323751A", false, ""},
        ImeiCase{"ABlankAfterFourteenDigitsIsInvalid", "49015420323751 ", false, ""},
        ImeiCase{"ALetterInFourteenGetsNoCheckDigit", "4901542032375A", false, ""}),
    [](const ::testing::TestParamInfo<ImeiCase>& info) { return std::string(info.param.name); });

// dlsym with RTLD_DEFAULT searches the symbols already loaded into the process, so it finds the
// factory only under its unmangled name; a call through that pointer must still give a
// FactorySet2.
TEST(CreateFactorySetTest, IsExportedUnderItsPlainName)
{
    using Create = FactorySet* (*)(const FlashInfo&, TargetConnection*, ChipInfo*);
    const auto create = reinterpret_cast<Create>(dlsym(RTLD_DEFAULT, "CreateFactorySet"));
    ASSERT_NE(create, nullptr) << "a caller finds the factory without C++ name mangling";
    StationList stations(kStations);
    const std::unique_ptr<FactorySet> block(create(FactoryLayout(), nullptr, nullptr));
    EXPECT_NE(dynamic_cast<FactorySet2*>(block.get()), nullptr);
}

TEST(CreateFactorySetTest, GivesNoBlockWithoutAVersionTwoStationFile)
{
    StationList stations(kStations);
    // Neither a magic number outside the 0xFAC002xx pattern of a version 2 station file nor zero
    // lets the factory make a block, so both calls must return null.
    StationSetting::Instance()->magicNumber = 0xFAC00100u;
    EXPECT_EQ(CreateFactorySet(FactoryLayout(), nullptr, nullptr), nullptr);
    StationSetting::Instance()->magicNumber = 0;
    EXPECT_EQ(CreateFactorySet(FactoryLayout(), nullptr, nullptr), nullptr);
}

// A fresh block reads as erased: every identity getter gives "", all fifteen station names are
// empty and the station definition check fails, yet the Bluetooth address can still be written and
// read back.
TEST_F(FactorySetTest, AFreshBlockIsErasedAndHasNoIdentities)
{
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->getIMEI(0), "");
    EXPECT_EQ(block->getMBSN(), "");
    EXPECT_EQ(block->getPSN(), "");
    EXPECT_EQ(block->getBtAddress(), "");
    EXPECT_FALSE(block->checkStationDefinition());
    std::vector<std::string> names;
    EXPECT_TRUE(block->getStationNames(names));
    EXPECT_EQ(names, std::vector<std::string>(15));
    // It says it has room for a Bluetooth address, and it has.
    ASSERT_TRUE(block->isBtAddressSupported());
    ASSERT_EQ(block->setBtAddress("001122334455"), 0);
    EXPECT_EQ(block->getBtAddress(), "001122334455");
}

TEST_F(FactorySetTest, AFourteenDigitIMEIIsStoredWithItsCheckDigit)
{
    // With the check asked for, fourteen digits get the Luhn digit 8 appended before storing, and
    // only slot 0 changes.
    ASSERT_EQ(block->setIMEI(0, "49015420323751", true), 0);
    EXPECT_EQ(block->getIMEI(0), "490154203237518");
    EXPECT_EQ(block->getIMEI(1), "");
}

TEST_F(FactorySetTest, IMEISlotsOutsideZeroToThreeAreRefused)
{
    // Slots run from 0 to 3: 4 and -1 are refused with TARGET_ERR_PARAM on set and read as "" on
    // get, while slot 3, the last, works.
    EXPECT_EQ(block->setIMEI(4, "490154203237518", true), TARGET_ERR_PARAM);
    EXPECT_EQ(block->setIMEI(-1, "490154203237518", true), TARGET_ERR_PARAM);
    EXPECT_EQ(block->getIMEI(4), "");
    EXPECT_EQ(block->getIMEI(-1), "");
    ASSERT_EQ(block->setIMEI(3, "490154203237518", true), 0);
    EXPECT_EQ(block->getIMEI(3), "490154203237518");
}

TEST_F(FactorySetTest, AnIMEIThatFailsTheCheckOrIsTooShortLeavesTheSlotAlone)
{
    // Slot 1 first holds a good IMEI so each refused call can be seen to leave it alone. With the
    // check on, a wrong last digit is refused; with it off, thirteen digits, fourteen with a
    // letter (no check digit can be computed) and an empty text are still refused.
    ASSERT_EQ(block->setIMEI(1, "356938035643809", true), 0);
    EXPECT_EQ(block->setIMEI(1, "356938035643808", true), TARGET_ERR_PARAM);
    EXPECT_EQ(block->setIMEI(1, "3569380356438", false), TARGET_ERR_PARAM);
    EXPECT_EQ(block->setIMEI(1, "3569380356438A", false), TARGET_ERR_PARAM) << "no check digit for a letter";
    EXPECT_EQ(block->setIMEI(1, "", false), TARGET_ERR_PARAM);
    EXPECT_EQ(block->getIMEI(1), "356938035643809");
}

TEST_F(FactorySetTest, WithoutTheCheckAnyFifteenCharactersAreStoredByTheirLowFourBits)
{
    // Without the check, fifteen digits with a wrong Luhn digit are stored as given. Only the
    // first fifteen characters count and each keeps its low four bits: in "12345678901234:X" the
    // 'X' is dropped, and ':' stores 10, which reads back as '0' + 10, that is ':'.
    ASSERT_EQ(block->setIMEI(2, "356938035643808", false), 0);
    EXPECT_EQ(block->getIMEI(2), "356938035643808");
    ASSERT_EQ(block->setIMEI(2, "12345678901234:X", false), 0);
    EXPECT_EQ(block->getIMEI(2), "12345678901234:") << "a nibble above 9 reads back as ':' to '?'";
}

TEST_F(FactorySetTest, SerialNumbersTakeUpToSixtyThreeBytes)
{
    // Sixty-three characters are the most accepted; sixty-four are refused and the old value
    // stays. An empty PSN is accepted and clears it, and neither serial number touches the other.
    const std::string longest(63, 'M');
    ASSERT_EQ(block->setMBSN(longest), 0);
    EXPECT_EQ(block->getMBSN(), longest);
    EXPECT_EQ(block->setMBSN(longest + "X"), TARGET_ERR_PARAM);
    EXPECT_EQ(block->getMBSN(), longest) << "a refused value leaves the field unchanged";

    ASSERT_EQ(block->setPSN("PSN-0001"), 0);
    EXPECT_EQ(block->getPSN(), "PSN-0001");
    ASSERT_EQ(block->setPSN(""), 0);
    EXPECT_EQ(block->getPSN(), "");
    EXPECT_EQ(block->getMBSN(), longest);
}

struct BtCase {
    const char* name;
    const char* text;
    const char* stored; // null: refused
};

class BtAddressTest : public FactorySetTest, public ::testing::WithParamInterface<BtCase> {};

TEST_P(BtAddressTest, ParsesSixHexadecimalFields)
{
    const BtCase& c = GetParam();
    // A known address is stored first, so a refused text shows up as that address left unchanged.
    ASSERT_EQ(block->setBtAddress("001122334455"), 0);
    EXPECT_EQ(block->setBtAddress(c.text), c.stored ? 0 : TARGET_ERR_PARAM);
    EXPECT_EQ(block->getBtAddress(), c.stored ? c.stored : "001122334455");
}

// Each field takes at most two hex digits, so text after the sixth pair is ignored and white space
// before a pair is skipped, while a colon or sign where a digit is due refuses the whole address.
// Stored addresses read back as twelve upper-case hex digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, BtAddressTest,
    ::testing::Values(BtCase{"LowerCaseReadsBackInUpperCase", "0a1b2c3d4e5f", "0A1B2C3D4E5F"},
                      BtCase{"CharactersAfterTheSixthFieldAreIgnored", "A1B2C3D4E5F6789", "A1B2C3D4E5F6"},
                      BtCase{"WhiteSpaceBeforeAFieldIsSkipped", "A1 B2 C3 D4 E5 F6", "A1B2C3D4E5F6"},
                      BtCase{"ColonsBetweenThePairsAreRefused", "A1:B2:C3:D4:E5:F6", nullptr},
                      BtCase{"FiveFieldsAreRefused", "A1B2C3D4E5", nullptr},
                      BtCase{"ASignIsNotAHexadecimalDigit", "-1B2C3D4E5F6", nullptr},
                      BtCase{"AnEmptyTextIsRefused", "", nullptr}),
    [](const ::testing::TestParamInfo<BtCase>& info) { return std::string(info.param.name); });

TEST_F(FactorySetTest, TheLastRecordedResultCountsAndClearingForgetsIt)
{
    block->initFactoryInfo();
    bool tested = true;
    bool passed = true;
    // Both outputs start true, so reading false shows checkStation wrote them.
    ASSERT_EQ(block->checkStation("SMT", tested, passed), 0);
    EXPECT_FALSE(tested);
    EXPECT_FALSE(passed);

    // Only the latest flag counts: true then false reads as tested but failed, and
    // clearStationFlag returns SMT to untested even after a pass.
    ASSERT_EQ(block->setStationFlag("SMT", true), 0);
    ASSERT_EQ(block->checkStation("SMT", tested, passed), 0);
    EXPECT_TRUE(tested);
    EXPECT_TRUE(passed);

    ASSERT_EQ(block->setStationFlag("SMT", false), 0);
    ASSERT_EQ(block->checkStation("SMT", tested, passed), 0);
    EXPECT_TRUE(tested);
    EXPECT_FALSE(passed);

    ASSERT_EQ(block->setStationFlag("SMT", true), 0);
    ASSERT_EQ(block->clearStationFlag("SMT"), 0);
    ASSERT_EQ(block->checkStation("SMT", tested, passed), 0);
    EXPECT_FALSE(tested);
    EXPECT_FALSE(passed);
}

TEST_F(FactorySetTest, StationFlagsAreKeptPerIndex)
{
    block->initFactoryInfo();
    // Setting FINAL_TEST1 in slot 3 leaves CALIBRATION1 in slot 1 untested.
    ASSERT_EQ(block->setStationFlag("FINAL_TEST1", true), 0);
    bool tested = true;
    bool passed = true;
    ASSERT_EQ(block->checkStation("CALIBRATION1", tested, passed), 0);
    EXPECT_FALSE(tested);
    ASSERT_EQ(block->checkStation("FINAL_TEST1", tested, passed), 0);
    EXPECT_TRUE(passed);
}

TEST_F(FactorySetTest, UnknownStationsAreRefused)
{
    bool tested = false;
    bool passed = false;
    // Names are matched exactly: lower-case "smt" is unknown, and "" is unknown even though slot 2
    // is empty; every call gives TARGET_ERR_UNKNOWN_STATION.
    for (const QString name : {"smt", "", "NOT_THERE"}) {
        EXPECT_EQ(block->setStationFlag(name, true), TARGET_ERR_UNKNOWN_STATION);
        EXPECT_EQ(block->clearStationFlag(name), TARGET_ERR_UNKNOWN_STATION);
        EXPECT_EQ(block->checkStation(name, tested, passed), TARGET_ERR_UNKNOWN_STATION);
    }
}

TEST_F(FactorySetTest, InitialisingCopiesTheStationNamesCuttingThemAtTwelveBytes)
{
    // Fifteen slots come back whatever the list length; "ANTENNA_CHECK" is cut to its first twelve
    // bytes and the empty slot 2 stays "".
    block->initFactoryInfo();
    std::vector<std::string> names;
    ASSERT_TRUE(block->getStationNames(names));
    std::vector<std::string> expected(15);
    expected[0] = "SMT";
    expected[1] = "CALIBRATION1";
    expected[3] = "FINAL_TEST1";
    expected[4] = "ANTENNA_CHEC";
    EXPECT_EQ(names, expected);
}

TEST_F(FactorySetTest, InitialisingKeepsNoIdentities)
{
    // Identities stored before initFactoryInfo read back as "" after it.
    ASSERT_EQ(block->setIMEI(0, "490154203237518", true), 0);
    ASSERT_EQ(block->setMBSN("MB"), 0);
    ASSERT_EQ(block->setBtAddress("001122334455"), 0);
    block->initFactoryInfo();
    EXPECT_EQ(block->getIMEI(0), "");
    EXPECT_EQ(block->getMBSN(), "");
    EXPECT_EQ(block->getBtAddress(), "");
}

TEST_F(FactorySetTest, ResettingKeepsTheIdentitiesAndClearsTheFlags)
{
    // Unlike initFactoryInfo, resetFactoryInfo keeps the serial number while the SMT result goes
    // back to untested.
    block->initFactoryInfo();
    ASSERT_EQ(block->setMBSN("MB"), 0);
    ASSERT_EQ(block->setStationFlag("SMT", true), 0);
    block->resetFactoryInfo();
    bool tested = true;
    bool passed = true;
    ASSERT_EQ(block->checkStation("SMT", tested, passed), 0);
    EXPECT_FALSE(tested);
    EXPECT_EQ(block->getMBSN(), "MB");
}

// The custom area is erased and nothing around it changes.
TEST_F(FactorySetTest, ResettingTheCustomInfoErasesOnlyTheCustomArea)
{
    auto* block2 = dynamic_cast<FactorySet2*>(block.get());
    ASSERT_NE(block2, nullptr);
    // A non-uniform pattern (i * 7 + 1, cut to a byte) makes any byte changed outside the custom
    // area break the comparison.
    std::vector<unsigned char> bytes(factory_block::SIZE);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    block2->loadFromBytes(bytes.data()); // no magic word: kept all the same
    EXPECT_TRUE(block->resetCustomInfo());
    // The expected image is the loaded pattern with exactly the custom area set to 0xFF.
    std::fill_n(bytes.begin() + factory_block::CUSTOM_INFO, factory_block::CUSTOM_INFO_SIZE, 0xFF);
    EXPECT_EQ(std::vector<unsigned char>(block2->bytes(), block2->bytes() + bytes.size()), bytes);
}

TEST_F(FactorySetTest, ABlockLoadedFromBytesKeepsThemAllAndIsValidOnlyWithItsMagicWord)
{
    auto* block2 = dynamic_cast<FactorySet2*>(block.get());
    ASSERT_NE(block2, nullptr);
    // Bytes starting 0, 7, 14, 21 lack the magic word: loading reports TARGET_ERR_FACTORY_DATA,
    // yet every byte is still copied.
    std::vector<unsigned char> bytes(1024);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(block2->loadFromBytes(bytes.data()), TARGET_ERR_FACTORY_DATA);
    EXPECT_EQ(std::vector<unsigned char>(block2->bytes(), block2->bytes() + 1024), bytes);

    // Only the first four bytes change, and with them in place the same data loads with 0.
    const unsigned char magic[4] = {0x00, 0x02, 0xC0, 0xFA};
    std::copy(magic, magic + 4, bytes.begin());
    EXPECT_EQ(block2->loadFromBytes(bytes.data()), 0);
}

} // namespace
