// The flash layout that the software running on the simulated module publishes.

#include <functional>

#include "image/flash_info.h"
#include "link/memory_access.h"
#include "link/target_error.h"
#include "sim/chip/flash_layout.h"
#include "tests/image/sim_target.h"

namespace {

// Shorthand for the default timeout passed to the connection's calls.
constexpr unsigned int Default = DEFAULT_TIMEOUT;

struct LayoutCase {
    const char* name;
    int layoutVersion;
    vsim::ChipFamily chip;
    std::uint32_t flashSize;
};

// A module whose software publishes its flash layout in the given version.
class FlashLayoutTarget : public SimTarget {
public:
    // The model is fixed as "SIMNOR_T" so the tests can compare it. The defaults give an 8809 with
    // 4 MiB of flash.
    void startWith(int layoutVersion, vsim::ChipFamily family = vsim::ChipFamily::Chip8809,
                   std::uint32_t flashSize = 4 * 1024 * 1024)
    {
        vsim::ModuleOptions options;
        options.layoutVersion = layoutVersion;
        options.chip = family;
        options.flashSize = flashSize;
        options.flashModel = "SIMNOR_T";
        ASSERT_NO_FATAL_FAILURE(start(options));
    }

    // Reads the map table pointer, then the word at table + slot, where slot is a byte offset such
    // as 0x40 or 0x44. Failed reads are recorded as test failures and leave 0 as the result.
    unsigned int memdRecord(unsigned int slot)
    {
        unsigned int table = 0, record = 0;
        EXPECT_EQ(connection->read32(ChipInfo::mapTablePtrAddress(), table, Default), 0);
        EXPECT_EQ(connection->read32(table + slot, record, Default), 0);
        return record;
    }

    using SimTarget::connection;
    using SimTarget::module;
};

class FlashInfoFromTarget : public FlashLayoutTarget, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(FlashInfoFromTarget, MatchesTheModulesLayout)
{
    const LayoutCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startWith(c.layoutVersion, c.chip, c.flashSize));
    FlashInfo info;
    ASSERT_EQ(info.loadFromTarget(connection.get(), chip.get()), 0);
    const vsim::FlashLayout expected = vsim::FlashLayout::forFlashSize(c.flashSize);
    EXPECT_EQ(info.model, "SIMNOR_T");
    EXPECT_EQ(info.flashSize, c.flashSize);
    // Only version 0 on an 8809 reports a calibration base 0x2000 above the simulator's own base;
    // every other case matches it exactly.
    EXPECT_EQ(info.calibBase, expected.calibBase + (c.layoutVersion == 0 && c.chip == vsim::ChipFamily::Chip8809 ? 0x2000 : 0));
    EXPECT_EQ(info.calibRfBase, expected.calibRfBase);
    EXPECT_EQ(info.factSettingsBase, expected.factoryBase);
    EXPECT_EQ(info.factSettingsSize, expected.factorySize);
    // Version 0 publishes no RAM size and no user-data area, so those fields stay UNKNOWN and
    // calibSize is not checked.
    if (c.layoutVersion == 0) {
        EXPECT_EQ(info.ramPhySize, FlashInfo::UNKNOWN);
        EXPECT_EQ(info.userDataBase, FlashInfo::UNKNOWN);
        EXPECT_EQ(info.userDataSize, FlashInfo::UNKNOWN);
    } else {
        EXPECT_EQ(info.calibSize, expected.calibSize);
        EXPECT_EQ(info.ramPhySize, expected.ramPhysicalSize);
        EXPECT_EQ(info.userDataBase, expected.userDataBase);
        EXPECT_EQ(info.userDataSize, expected.userDataSize);
    }
}

// The small and large version-0 flashes move every area derived from the flash size, through
// forFlashSize.
INSTANTIATE_TEST_SUITE_P(
    Versions, FlashInfoFromTarget,
    ::testing::Values(LayoutCase{"V2", 2, vsim::ChipFamily::Chip8809, 0x400000},
                      LayoutCase{"V1", 1, vsim::ChipFamily::Chip8826, 0x400000},
                      LayoutCase{"V0On8809", 0, vsim::ChipFamily::Chip8809, 0x400000},
                      LayoutCase{"V0On8826", 0, vsim::ChipFamily::Chip8826, 0x400000},
                      LayoutCase{"V0SmallFlash", 0, vsim::ChipFamily::Chip8809, 0x100000},
                      LayoutCase{"V0LargeFlash", 0, vsim::ChipFamily::Chip8809, 0x800000}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

struct UnsupportedCase {
    const char* name;
    int layoutVersion;
    vsim::ChipFamily chip;
    // A null change leaves the module as it started.
    std::function<void(FlashLayoutTarget&)> change; // what the module holds then
};

class UnsupportedFlashLayout : public FlashLayoutTarget, public ::testing::WithParamInterface<UnsupportedCase> {};

TEST_P(UnsupportedFlashLayout, IsNotSupported)
{
    const UnsupportedCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startWith(c.layoutVersion, c.chip));
    if (c.change)
        ASSERT_NO_FATAL_FAILURE(c.change(*this));
    FlashInfo info;
    EXPECT_EQ(info.loadFromTarget(connection.get(), chip.get()), TARGET_ERR_NOT_SUPPORT);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, UnsupportedFlashLayout,
    ::testing::Values(UnsupportedCase{"Version0OnAn8955", 0, vsim::ChipFamily::Chip8955, nullptr},
                      UnsupportedCase{"Version0WithoutBootHeader", 0, vsim::ChipFamily::Chip8809,
                                      [](FlashLayoutTarget& t) {
                                          // Sixteen bytes of 0xFF replace the first four flash
                                          // words, which removes the boot header that version 0
                                          // needs.
                                          t.module->setFlash(0, std::vector<std::uint8_t>(16, 0xFF));
                                      }},
                      UnsupportedCase{"UnknownLayoutVersion", 2, vsim::ChipFamily::Chip8809,
                                      [](FlashLayoutTarget& t) {
                                          // The word 4 bytes into the slot-0x40 record is set to
                                          // 3, which the case name treats as a layout version
                                          // loadFromTarget does not know.
                                          ASSERT_EQ(t.connection->write32(t.memdRecord(0x40) + 4, 3, Default), 0);
                                      }}),
    [](const ::testing::TestParamInfo<UnsupportedCase>& info) { return std::string(info.param.name); });

// The descriptor pointer is word 24 of the slot-0x44 record. Each pass sets one field to an
// implausible value (17 at offset 0, then 0 at offset 4) and expects TARGET_ERR_NULL_POINTER. It
// then restores the field so the next pass sees only its own change.
TEST_F(FlashInfoFromTarget, Version1WithImplausibleFlashDescriptor)
{
    ASSERT_NO_FATAL_FAILURE(startWith(1));
    unsigned int descriptor = 0;
    ASSERT_EQ(connection->read32(memdRecord(0x44) + 24, descriptor, Default), 0);
    for (auto [offset, value] : {std::pair{0u, 17u}, std::pair{4u, 0u}}) {
        SCOPED_TRACE(offset);
        unsigned int saved = 0;
        ASSERT_EQ(connection->read32(descriptor + offset, saved, Default), 0);
        ASSERT_EQ(connection->write32(descriptor + offset, value, Default), 0);
        FlashInfo info;
        EXPECT_EQ(info.loadFromTarget(connection.get(), chip.get()), TARGET_ERR_NULL_POINTER);
        EXPECT_NE(info.calibBase, FlashInfo::UNKNOWN) << "the access record's fields stay set";
        ASSERT_EQ(connection->write32(descriptor + offset, saved, Default), 0);
    }
}

TEST_F(FlashInfoFromTarget, VersionTextNotInTheMemdFormLeavesTheModelEmpty)
{
    ASSERT_NO_FATAL_FAILURE(startWith(2));
    unsigned int text = 0;
    // The text pointer is word 12 of the slot-0x40 record.
    ASSERT_EQ(connection->read32(memdRecord(0x40) + 12, text, Default), 0);
    const char replacement[] = "MEMD XYZ";
    // sizeof includes the terminator, so the replacement ends the string on the target. Loading
    // still succeeds, but no model is taken from the text.
    ASSERT_EQ(connection->writeBlock(text, const_cast<char*>(replacement), sizeof replacement, Default), 0);
    FlashInfo info;
    ASSERT_EQ(info.loadFromTarget(connection.get(), chip.get()), 0);
    EXPECT_TRUE(info.model.empty());
}

TEST_F(FlashInfoFromTarget, MissingConnectionOrChip)
{
    FlashInfo info;
    ChipInfo chip(nullptr);
    // A missing connection is refused before anything else, so the layout stays UNKNOWN.
    EXPECT_EQ(info.loadFromTarget(nullptr, &chip), TARGET_ERR_NO_DEVICE);
    EXPECT_EQ(info.flashSize, FlashInfo::UNKNOWN);
}

TEST_F(FlashInfoFromTarget, LostLinkReportsTheReadFailure)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Once the module stops, reads fail. The error must be negative and must not be
    // TARGET_ERR_NOT_SUPPORT, so a lost link is not mistaken for an unsupported layout.
    module->stop();
    FlashInfo info;
    const int rc = info.loadFromTarget(connection.get(), chip.get());
    EXPECT_LT(rc, 0);
    EXPECT_NE(rc, TARGET_ERR_NOT_SUPPORT);
}

TEST_F(FlashInfoFromTarget, ChipCachesTheLayoutUntilClearCache)
{
    ASSERT_NO_FATAL_FAILURE(startWith(2));
    FlashInfo first, second;
    ASSERT_EQ(chip->getFlashInfo(first), 0);
    const std::size_t bytes = module->wireReceived().size();
    ASSERT_EQ(chip->getFlashInfo(second), 0);
    // Unchanged traffic shows the second layout came from the chip's cache, and growth after
    // clearCache shows it was read from the module again.
    EXPECT_EQ(module->wireReceived().size(), bytes);
    EXPECT_EQ(second.flashSize, first.flashSize);
    chip->clearCache();
    ASSERT_EQ(chip->getFlashInfo(second), 0);
    EXPECT_GT(module->wireReceived().size(), bytes);
}

} // namespace
