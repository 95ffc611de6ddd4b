// What a production run requires of a flash layout before anything is built from it.

#include <gtest/gtest.h>

#include "download/flash_layout_check.h"
#include "image/flash_info.h"
#include "link/target_error.h"

namespace {

// The layout of a 4 MiB part, every field known.
FlashInfo FullLayout()
{
    // Every field is known, so each case below changes only the field it tests;
    // CompleteLayoutPasses asks for both needs and still expects acceptance.
    FlashInfo f;
    f.model = "SIMNOR32";
    f.flashSize = 0x400000;
    f.ramPhySize = 0x400000;
    f.userDataBase = 0x3BA000;
    f.userDataSize = 0x40000;
    f.calibBase = 0x3FA000;
    f.calibSize = 0x4000;
    f.calibRfBase = 0x3FC000;
    f.factSettingsBase = 0x3FE000;
    f.factSettingsSize = 0x2000;
    return f;
}

// One row holds a name, a change to the full layout, what the run needs, and the message expected,
// or null when the layout is accepted.
struct LayoutCase {
    const char* name;
    void (*change)(FlashInfo&);
    FlashLayoutNeeds needs;
    const char* failure; // null: accepted
};

class FlashLayoutCheckTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FlashLayoutCheckTest, AcceptsOnlyWhatTheRunCanBuildFrom)
{
    const LayoutCase& c = GetParam();
    FlashInfo layout = FullLayout();
    // The change is applied to a fresh copy each time, so no case sees another case's edits.
    c.change(layout);
    QString failure;
    const int r = CheckFlashLayout(layout, c.needs, &failure);
    if (!c.failure) {
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(failure.isEmpty());
    } else {
        // Every refusal shares this code, so only the message tells the cases apart.
        EXPECT_EQ(r, TARGET_ERR_NOT_SUPPORT);
        EXPECT_EQ(failure, QString::fromLatin1(c.failure));
    }
}

// As the cases show, the first flag makes the calibration addresses required, and the second makes
// the flash size count against the flash window.
constexpr FlashLayoutNeeds Plain{false, false};
constexpr FlashLayoutNeeds WithCfp{true, false};
constexpr FlashLayoutNeeds WholeFlash{false, true};

// Factory base and size are required in every case; calibration addresses only with the first
// flag; a flash of 0x40000000 only with the second. In FactoryAreaPastTheWindow, 0x3FE000 +
// 0xFFFF0000 would wrap to 0x3EE000 in 32 bits, yet the layout is still refused. In the last case
// the calibration area runs from 0x00FFF000 to 0x1003000 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FlashLayoutCheckTest,
    ::testing::Values(
        LayoutCase{"CompleteLayoutPasses", [](FlashInfo&) {}, {true, true}, nullptr},
        LayoutCase{"UnknownModel", [](FlashInfo& f) { f.model.clear(); }, Plain, "Flash model is unknown"},
        LayoutCase{"UnknownFactoryBase", [](FlashInfo& f) { f.factSettingsBase = FlashInfo::UNKNOWN; }, Plain,
                   "Factory base and size are unknown"},
        LayoutCase{"UnknownFactorySize", [](FlashInfo& f) { f.factSettingsSize = FlashInfo::UNKNOWN; }, Plain,
                   "Factory base and size are unknown"},
        LayoutCase{"UnknownCalibrationWithoutCfpIsHarmless",
                   [](FlashInfo& f) { f.calibBase = f.calibSize = f.calibRfBase = FlashInfo::UNKNOWN; }, Plain,
                   nullptr},
        LayoutCase{"UnknownCalibrationBaseWithCfp", [](FlashInfo& f) { f.calibBase = FlashInfo::UNKNOWN; }, WithCfp,
                   "Calib base, rfbase and size are unknown"},
        LayoutCase{"UnknownRfBaseWithCfp", [](FlashInfo& f) { f.calibRfBase = FlashInfo::UNKNOWN; }, WithCfp,
                   "Calib base, rfbase and size are unknown"},
        LayoutCase{"FlashLargerThanTheWindowWhenRewrittenWhole", [](FlashInfo& f) { f.flashSize = 0x40000000; },
                   WholeFlash, "Flash layout does not fit the flash window"},
        LayoutCase{"FlashSizeUnusedOutsideDownloadMode", [](FlashInfo& f) { f.flashSize = 0x40000000; }, Plain,
                   nullptr},
        LayoutCase{"FactoryAreaPastTheWindow", [](FlashInfo& f) { f.factSettingsSize = 0xFFFF0000; }, Plain,
                   "Flash layout does not fit the flash window"},
        LayoutCase{"CalibrationAreaPastTheWindowWithCfp", [](FlashInfo& f) { f.calibBase = 0x00FFF000; }, WithCfp,
                   "Flash layout does not fit the flash window"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
