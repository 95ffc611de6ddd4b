// Chip id classification, ram-run file names and address spaces: pure functions.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "image/chip_family.h"
#include "image/chip_info.h"

namespace {

// Formats the value as eight zero-padded upper-case hex digits; for example, 0x809C8000 gives
// "809C8000". Nine bytes hold the digits plus the terminator, and the result gives every case a
// distinct, valid test name.
std::string HexName(unsigned int value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Each of the four predicates is checked on its own. An id may belong to several families
// (0x809C8000 is both 8809z and U01) or to none of them.
struct IdCase {
    unsigned int id;
    bool is8809, is8826, is8809z, isU01;
};

class ChipIdClassification : public ::testing::TestWithParam<IdCase> {};

TEST_P(ChipIdClassification, Families)
{
    const IdCase& c = GetParam();
    EXPECT_EQ(ChipInfo::Is8809(c.id), c.is8809);
    EXPECT_EQ(ChipInfo::Is8826(c.id), c.is8826);
    EXPECT_EQ(ChipInfo::Is8809z(c.id), c.is8809z);
    EXPECT_EQ(ChipInfo::Is8809zU01(c.id), c.isU01);
}

// The boundaries shown: 0x8809FFFF still counts as 8809, 0x809C8001 is 8809z but not U01, and
// 0x809C9000 passes Is8809zU01 while failing Is8809z, so the U01 test is not a subset of the 8809z
// test.
INSTANTIATE_TEST_SUITE_P(Ids, ChipIdClassification,
                         ::testing::Values(IdCase{0x88090001, true, false, false, false},
                                           IdCase{0x8809FFFF, true, false, false, false},
                                           IdCase{0x08090001, false, true, false, false},
                                           IdCase{0x809C8000, false, false, true, true},
                                           IdCase{0x809C8001, false, false, true, false},
                                           IdCase{0x809C9000, false, false, false, true},
                                           IdCase{0x00000000, false, false, false, true},
                                           IdCase{0x88100001, false, false, false, false}),
                         [](const ::testing::TestParamInfo<IdCase>& info) {
                             // For example, the first case is named "ChipId88090001".
                             return "ChipId" + HexName(info.param.id);
                         });

// The supported-type mask is static state shared by every test in the process. TearDown restores
// 3, which admits all three families, so later tests do not depend on the order in which the tests
// run.
class SupportedChipTypes : public ::testing::Test {
protected:
    void TearDown() override { ChipInfo::SetSupportedChipIdTypes(3); }
};

TEST_F(SupportedChipTypes, BitsAdmitFamilies)
{
    struct Case {
        unsigned int types;
        bool accept8809, accept8826, accept8955;
    };
    // The mask acts as bits: 1 admits 8809, 2 admits 8826, and 8955 ids are accepted whenever
    // either bit is set. Mask 4 and mask 0 admit nothing, so with types 1 an 8826 id is refused
    // while an 8955 id passes.
    for (const Case& c : {Case{3, true, true, true}, Case{1, true, false, true}, Case{2, false, true, true},
                          Case{4, false, false, false}, Case{0, false, false, false}}) {
        ChipInfo::SetSupportedChipIdTypes(c.types);
        EXPECT_EQ(ChipInfo::IsChipIdSupported(0x88090001), c.accept8809) << "types " << c.types;
        EXPECT_EQ(ChipInfo::IsChipIdSupported(0x08090001), c.accept8826) << "types " << c.types;
        EXPECT_EQ(ChipInfo::IsChipIdSupported(0x809C8001), c.accept8955) << "types " << c.types;
        EXPECT_EQ(ChipInfo::IsChipIdSupported(0x809C8000), c.accept8955) << "types " << c.types;
        // An id of no family is refused under every mask.
        EXPECT_FALSE(ChipInfo::IsChipIdSupported(0x12345678));
    }
}

struct NameCase {
    const char* label;
    // Link flag bits as they are passed to RamrunFname.
    unsigned int mode;
    unsigned int id;
    const char* model;
    const char* name;
};

class RamrunFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(RamrunFileName, ForLinkChipAndModel)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(ChipInfo::RamrunFname(c.mode, c.id, c.model), QString::fromLatin1(c.name));
}

// As the cases show, the name is ramrun/<link>_<family>_<model>_ramrun.lod. Bit 0x01 selects
// "host" and takes priority over bit 0x02 (mode 3 still gives host); 0x02 or 0x08 selects "usb". A
// mode with 0x10 alone, an unknown chip, an empty model, or 8955U01 over USB gives an empty name.
INSTANTIATE_TEST_SUITE_P(
    Names, RamrunFileName,
    ::testing::Values(NameCase{"SerialLinkTo8809", 1, 0x88090001, "X", "ramrun/host_8809_X_ramrun.lod"},
                      NameCase{"DebugHostFlagBeforeUsbFlag", 3, 0x88090000, "X", "ramrun/host_8809_X_ramrun.lod"},
                      NameCase{"UsbLinkTo8809", 2, 0x88090001, "X", "ramrun/usb_8809_X_ramrun.lod"},
                      NameCase{"TcpLinkTo8826", 0x11, 0x08090001, "NOR_A", "ramrun/host_8826_NOR_A_ramrun.lod"},
                      NameCase{"Libusb1LinkTo8826", 0x0A, 0x08090001, "NOR_A", "ramrun/usb_8826_NOR_A_ramrun.lod"},
                      NameCase{"SerialLinkTo8955U01", 1, 0x809C8000, "M", "ramrun/host_8955U01_M_ramrun.lod"},
                      NameCase{"NoUsbImageFor8955U01", 2, 0x809C8000, "M", ""},
                      NameCase{"SerialLinkTo8955", 1, 0x809C8001, "M", "ramrun/host_8955_M_ramrun.lod"},
                      NameCase{"UsbLinkTo8955", 2, 0x809C8001, "M", "ramrun/usb_8955_M_ramrun.lod"},
                      NameCase{"TcpFlagAlone", 0x10, 0x88090001, "X", ""},
                      NameCase{"UnknownChip", 1, 0x12345678, "X", ""},
                      NameCase{"EmptyModel", 1, 0x88090001, "", ""},
                      NameCase{"PercentInModelIsKept", 1, 0x88090001, "%2", "ramrun/host_8809_%2_ramrun.lod"},
                      // A model is a plain file-name piece; anything else could reach outside ramrun/.
                      NameCase{"ModelClimbingOutOfTheFolder", 1, 0x88090001, "../../etc/x", ""},
                      NameCase{"ModelWithSlash", 1, 0x88090001, "a/b", ""},
                      NameCase{"ModelWithBackslash", 1, 0x88090001, "a\\b", ""},
                      NameCase{"ModelIsDotDot", 1, 0x88090001, "..", ""},
                      NameCase{"ModelWithDriveColon", 1, 0x88090001, "C:x", ""},
                      NameCase{"ModelWithNewline", 1, 0x88090001, "new\nline", ""},
                      NameCase{"ModelWithTab", 1, 0x88090001, "tab\t", ""}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(RamrunFileNameUnsafe, EmbeddedNulIsRefused)
{
    // The explicit length of 7 keeps the NUL byte inside the std::string, so the model is "ok"
    // followed by a NUL and "../x". It must be refused as a whole rather than cut at the NUL. A
    // const char* field in the parameter table could not carry this case.
    EXPECT_EQ(ChipInfo::RamrunFname(1, 0x88090001, std::string("ok\0../x", 7)), QString());
}

struct AddressCase {
    unsigned int address;
    // An address can belong to several spaces at once; for example, 0x88000010 is both kseg0 and
    // flash.
    bool kseg0, kseg1, sram, psram, flash, flashBoot;
};

class AddressSpaces : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressSpaces, Classify)
{
    const AddressCase& c = GetParam();
    EXPECT_EQ(ChipInfo::isKseg0(c.address), c.kseg0);
    EXPECT_EQ(ChipInfo::isKseg1(c.address), c.kseg1);
    EXPECT_EQ(ChipInfo::isSram(c.address), c.sram);
    EXPECT_EQ(ChipInfo::isPsram(c.address), c.psram);
    EXPECT_EQ(ChipInfo::isFlash(c.address), c.flash);
    EXPECT_EQ(ChipInfo::isFlashBootAddress(c.address), c.flashBoot);
}

// The cases bracket each range. kseg0 reaches 0x9FFFFFFF, kseg1 starts at 0xA0000000, and
// 0xC1C00000 is in neither. SRAM runs up to 0x01C0FFFF and PSRAM covers 0x02000000 to 0x027FFFFF,
// both only through a segment. Flash is checked through the segments up to 0x08FFFFFF. A boot
// address holds only when the physical part is 0x08000000, and the bare 0x08000000 counts even
// though isFlash rejects it.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressSpaces,
    ::testing::Values(AddressCase{0x08000010, false, false, false, false, false, false},
                      AddressCase{0x88000010, true, false, false, false, true, false},
                      AddressCase{0xA8FFFFFF, false, true, false, false, true, false},
                      AddressCase{0xA8000000, false, true, false, false, true, true},
                      AddressCase{0x08000000, false, false, false, false, false, true},
                      AddressCase{0x89000000, true, false, false, false, false, false},
                      AddressCase{0x81C0FFFF, true, false, true, false, false, false},
                      AddressCase{0x81C10000, true, false, false, false, false, false},
                      AddressCase{0xA1C00000, false, true, true, false, false, false},
                      AddressCase{0x81BFFFFF, true, false, false, false, false, false},
                      AddressCase{0x82000000, true, false, false, true, false, false},
                      AddressCase{0xA27FFFFF, false, true, false, true, false, false},
                      AddressCase{0x82800000, true, false, false, false, false, false},
                      AddressCase{0x9FFFFFFF, true, false, false, false, false, false},
                      AddressCase{0xC1C00000, false, false, false, false, false, false}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return "Address" + HexName(info.param.address); });

// physicalAddress drops the segment bits (0xA1C000A0 becomes 0x01C000A0). flashOffset gives the
// position within flash (0x883FE000 becomes 0x3FE000). flashPhysicalAddress adds the offset to
// 0x08000000 with no range check, so 0x1000000 gives 0x09000000.
TEST(AddressConversions, PhysicalAndFlashOffsets)
{
    EXPECT_EQ(ChipInfo::physicalAddress(0x88000010), 0x08000010u);
    EXPECT_EQ(ChipInfo::physicalAddress(0xA1C000A0), 0x01C000A0u);
    EXPECT_EQ(ChipInfo::flashOffset(0x883FE000), 0x3FE000u);
    EXPECT_EQ(ChipInfo::flashPhysicalAddress(0x3FC000), 0x083FC000u);
    EXPECT_EQ(ChipInfo::flashPhysicalAddress(0x1000000), 0x09000000u);
}

TEST(BootMagic, HeaderNeedsThreeZeroWords)
{
    const unsigned int good[4] = {0xD9EF0045, 0, 0, 0};
    // This differs from the good header only in its third word; the next one differs only in its
    // first word, by one.
    const unsigned int badTail[4] = {0xD9EF0045, 0, 1, 0};
    const unsigned int badMagic[4] = {0xD9EF0044, 0, 0, 0};
    EXPECT_TRUE(ChipInfo::isBootMagicHeader(good));
    EXPECT_FALSE(ChipInfo::isBootMagicHeader(badTail));
    EXPECT_FALSE(ChipInfo::isBootMagicHeader(badMagic));
}

// The chip has no connection, so the layout it returns after clearCache can only be the one the
// caller stored.
TEST(ChipInfoCache, LayoutSetByCallerSurvivesClearCache)
{
    ChipInfo chip(nullptr);
    FlashInfo mine;
    mine.flashSize = 0x400000;
    mine.model = "X";
    ASSERT_EQ(chip.setFlashInfo(mine), 0);
    chip.clearCache();
    FlashInfo out;
    ASSERT_EQ(chip.getFlashInfo(out), 0);
    EXPECT_EQ(out.flashSize, 0x400000u);
    EXPECT_EQ(out.model, "X");
}

// With no connection, every call that reads the target returns -997. hostPrepareRamRun(true, true)
// is expected to return 0 instead.
TEST(ChipInfoWithoutConnection, EveryTargetOperationFailsCleanly)
{
    ChipInfo chip(nullptr);
    unsigned int value = 0;
    std::string text;
    FlashInfo info;
    EXPECT_EQ(chip.getChipId(value), -997);
    EXPECT_EQ(chip.getFlashInfo(info), -997);
    EXPECT_EQ(chip.getMapMemdVersionAddress(value), -997);
    EXPECT_EQ(chip.getVersion(text), -997);
    EXPECT_EQ(chip.enterHostMonitor(), -997);
    EXPECT_EQ(chip.enterCalib(), -997);
    EXPECT_EQ(chip.waitMemdMapReady(10), -997);
    EXPECT_EQ(chip.hostPrepareRamRun(true, true), 0);
}

} // namespace

TEST(ChipFamilies, EveryIdFindsItsOwnFamilyAndAnUnknownIdNone)
{
    const struct {
        unsigned int id;
        const char* family; // null: none
    } cases[] = {{0x88090001, "8809"}, {0x08090001, "8826"},  {0x809C8000, "8955U01"},
                 {0x809C8001, "8955"}, {0x809C9000, nullptr}, {0x12345678, nullptr}};
    for (const auto& c : cases) {
        const ChipFamily* family = FindChipFamily(c.id);
        if (!c.family) {
            EXPECT_EQ(family, nullptr) << std::hex << c.id;
            continue;
        }
        ASSERT_NE(family, nullptr) << std::hex << c.id;
        EXPECT_STREQ(family->name, c.family) << std::hex << c.id;
    }
}
