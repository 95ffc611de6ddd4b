// The flash layout taken from a firmware image's header.

#include <gtest/gtest.h>

#include <vector>

#include "image/flash_info.h"
#include "image/lod_header.h"

namespace {

using Fields = std::vector<std::pair<const char*, const char*>>;

// These are the keys a complete layout needs. The derived sizes follow from them: factory size
// 0x400000 - 0x3FE000 = 0x2000, calibration size 0x3FE000 - 0x3FA000 = 0x4000, and the RF part
// starts at 0x3FC000.
const Fields completeHeader = {
    {"FLSH_MODEL", "NOR_X"},         {"FLASH_SIZE", "0x400000"},     {"RAM_PHY_SIZE", "0x800000"},
    {"CALIB_BASE", "0x3FA000"},      {"FACT_SETTINGS_BASE", "0x3FE000"}, {"USER_DATA_BASE", "0x3BA000"},
    {"USER_DATA_SIZE", "0x40000"},
};

// Replaces the value of every field with a matching key and keeps their order; an absent key
// leaves the list unchanged. plus, by contrast, can create duplicate keys, and without removes
// every match.
Fields with(Fields fields, const char* key, const char* value)
{
    for (auto& field : fields)
        if (std::string(field.first) == key)
            field.second = value;
    return fields;
}

Fields plus(Fields fields, const char* key, const char* value)
{
    fields.push_back({key, value});
    return fields;
}

Fields without(Fields fields, const char* key)
{
    std::erase_if(fields, [key](const auto& f) { return std::string(f.first) == key; });
    return fields;
}

FlashInfo layoutOf(const Fields& fields)
{
    LodHeader header;
    // An unknown key is inserted first to show that it is ignored.
    header.insertField("OTHER", "ignored");
    for (const auto& [key, value] : fields)
        header.insertField(key, value);
    FlashInfo info;
    // Even an incomplete header is expected to return 0; incompleteness shows only as the cleared
    // layout.
    EXPECT_EQ(info.loadFromLodHeader(header), 0);
    return info;
}

void expectCleared(const FlashInfo& info)
{
    // A cleared layout has 0xFFFFFFFF in every numeric field and an empty model.
    for (unsigned int field : {info.flashSize, info.ramPhySize, info.userDataBase, info.userDataSize, info.calibBase,
                               info.calibSize, info.calibRfBase, info.factSettingsBase, info.factSettingsSize})
        EXPECT_EQ(field, 0xFFFFFFFFu);
    EXPECT_TRUE(info.model.empty());
}

TEST(FlashInfoFromHeader, CompleteHeaderDerivesSizes)
{
    const FlashInfo info = layoutOf(completeHeader);
    EXPECT_EQ(info.model, "NOR_X");
    EXPECT_EQ(info.flashSize, 0x400000u);
    EXPECT_EQ(info.ramPhySize, 0x800000u);
    EXPECT_EQ(info.userDataBase, 0x3BA000u);
    EXPECT_EQ(info.userDataSize, 0x40000u);
    EXPECT_EQ(info.calibBase, 0x3FA000u);
    EXPECT_EQ(info.factSettingsBase, 0x3FE000u);
    EXPECT_EQ(info.factSettingsSize, 0x2000u);
    EXPECT_EQ(info.calibSize, 0x4000u);
    EXPECT_EQ(info.calibRfBase, 0x3FC000u);
}

TEST(FlashInfoFromHeader, SmallCalibrationAreaHasRfPartAtItsBase)
{
    // Here calibration spans 0x3FC000 to the factory area at 0x3FE000, which is 0x2000. The RF
    // part again starts 0x2000 below the factory area.
    const FlashInfo info = layoutOf(with(completeHeader, "CALIB_BASE", "0x3FC000"));
    EXPECT_EQ(info.calibSize, 0x2000u);
    EXPECT_EQ(info.calibRfBase, 0x3FC000u);
}

TEST(FlashInfoFromHeader, NumbersFollowCPrefixRules)
{
    // "8388608" is decimal for 0x800000, and the leading zero makes "01000000" octal, which is
    // 262144 = 0x40000.
    const FlashInfo info = layoutOf(with(with(completeHeader, "RAM_PHY_SIZE", "8388608"), "USER_DATA_SIZE", "01000000"));
    EXPECT_EQ(info.ramPhySize, 0x800000u);
    EXPECT_EQ(info.userDataSize, 0x40000u); // octal
}

TEST(FlashInfoFromHeader, LaterDuplicateOverwrites)
{
    // The second FLSH_MODEL follows the first; the later value wins and the layout stays complete.
    const FlashInfo info = layoutOf(plus(completeHeader, "FLSH_MODEL", "NOR_Y"));
    EXPECT_EQ(info.model, "NOR_Y");
    EXPECT_EQ(info.factSettingsSize, 0x2000u);
}

struct IncompleteCase {
    const char* name;
    Fields fields;
};

class FlashInfoIncompleteHeader : public ::testing::TestWithParam<IncompleteCase> {};

TEST_P(FlashInfoIncompleteHeader, GivesClearedLayout)
{
    // layoutOf also expects a return of 0 here, so a rejected header is detected only through the
    // cleared fields.
    expectCleared(layoutOf(GetParam().fields));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, FlashInfoIncompleteHeader,
    ::testing::Values(IncompleteCase{"NoKeys", {}},
                      IncompleteCase{"MissingUserDataSize", without(completeHeader, "USER_DATA_SIZE")},
                      IncompleteCase{"MissingModel", without(completeHeader, "FLSH_MODEL")},
                      IncompleteCase{"KeyCaseMatters", plus(without(completeHeader, "FLASH_SIZE"), "flash_size", "0x400000")},
                      // A repeated key does not make up for a missing one.
                      IncompleteCase{"DuplicateInsteadOfMissing", plus(without(completeHeader, "USER_DATA_SIZE"), "FLSH_MODEL", "Y")},
                      // Areas out of order would wrap the derived sizes to nonsense.
                      IncompleteCase{"FactoryBeyondFlash", with(completeHeader, "FACT_SETTINGS_BASE", "0x500000")},
                      IncompleteCase{"CalibBehindFactory", with(completeHeader, "CALIB_BASE", "0x3FF000")},
                      IncompleteCase{"UnreadableFlashSize", with(completeHeader, "FLASH_SIZE", "4M")}),
    [](const ::testing::TestParamInfo<IncompleteCase>& info) { return std::string(info.param.name); });

} // namespace
