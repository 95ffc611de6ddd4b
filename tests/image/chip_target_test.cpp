// ChipInfo against the simulated module: chip ids, the monitor sequences in
// their documented order, the map table and the version text.

#include "image/chip_info.h"
#include "link/memory_access.h"
#include "link/target_error.h"
#include "tests/image/sim_target.h"
#include "tests/support/chip_family_name.h"
#include "tests/support/memory_target.h"

namespace {

// Shorthand for the default timeout passed to the connection's read and write calls.
constexpr unsigned int Default = DEFAULT_TIMEOUT;

struct FamilyCase {
    vsim::ChipFamily family;
    bool (*belongs)(unsigned int);
    bool u01;
    // The expected SPI_FLASH_BASE_ADDRESS, which is also the target of the last two monitor
    // writes.
    unsigned int spiFlashBase;
};

class ChipPerFamily : public SimTarget, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(ChipPerFamily, IdIsClassifiedAndCached)
{
    vsim::ModuleOptions options;
    options.chip = GetParam().family;
    ASSERT_NO_FATAL_FAILURE(start(options));
    unsigned int id = 0;
    ASSERT_EQ(chip->getChipId(id), 0);
    EXPECT_TRUE(GetParam().belongs(id)) << std::hex << id;
    EXPECT_EQ(ChipInfo::Is8809zU01(id), GetParam().u01) << std::hex << id;
    EXPECT_TRUE(ChipInfo::IsChipIdSupported(id));

    // The size of wireReceived measures traffic to the module. Equal sizes after the second
    // getChipId show the id came from the cache, and growth after clearCache shows it was read
    // again.
    const std::size_t sentAfterFirstRead = module->wireReceived().size();
    unsigned int again = 0;
    ASSERT_EQ(chip->getChipId(again), 0);
    EXPECT_EQ(again, id);
    EXPECT_EQ(module->wireReceived().size(), sentAfterFirstRead) << "a cached id reads nothing";
    chip->clearCache();
    ASSERT_EQ(chip->getChipId(again), 0);
    EXPECT_GT(module->wireReceived().size(), sentAfterFirstRead);

    EXPECT_EQ(chip->SPI_FLASH_BASE_ADDRESS(), GetParam().spiFlashBase);
}

// The documented register writes, in their order, and the chip in its monitor.
// The simulated monitor answers only the whole sequence in its order (its own
// table of broken sequences, in tests/sim), which makes the chip's arrival in
// the monitor evidence of the right order.
TEST_P(ChipPerFamily, EnterHostMonitorWritesInDocumentedOrder)
{
    vsim::ModuleOptions options;
    options.chip = GetParam().family;
    ASSERT_NO_FATAL_FAILURE(start(options));
    // The reset cause is read first, because the expected second and seventh writes are derived
    // from it.
    unsigned int resetCause = 0;
    ASSERT_EQ(connection->read32(ChipInfo::SYS_CTRL_RESET_CAUSE_REG(), resetCause, Default), 0);
    ASSERT_EQ(chip->enterHostMonitor(), 0);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(module->state(), vsim::ModuleState::HostMonitor);

    // Internal 8-bit writes are tagged with 0xD0000000 so they share one ordered list with the
    // 32-bit writes without clashing with memory addresses; internal register 5, for example,
    // becomes 0xD0000005.
    std::vector<std::pair<unsigned int, unsigned int>> writes; // address (internal ones tagged), value
    for (const WireRequest& r : requests()) {
        if (r.code == CMD_WRITE32 && r.data.size() == 4)
            writes.push_back({r.address, LoadLe32(r.data.data())});
        else if (r.code == CMD_WRITE_INTERNAL8 && r.data.size() == 1)
            writes.push_back({0xD0000000 | r.address, r.data[0]});
    }
    // Nine covers the seven fixed positions at the start plus the two final writes.
    ASSERT_GE(writes.size(), 9u);
    const unsigned int resetCauseReg = ChipInfo::SYS_CTRL_RESET_CAUSE_REG();
    EXPECT_EQ(writes[0], std::make_pair(0x01A0008Cu, 0x130u));
    // Bits 0x000A0000 are OR-ed into the saved value.
    EXPECT_EQ(writes[1], std::make_pair(resetCauseReg, resetCause | 0x000A0000u));
    EXPECT_EQ(writes[2], std::make_pair(0xD0000000u, 1u)); // CTRL_SET: stop
    EXPECT_EQ(writes[3], std::make_pair(0xD0000001u, 2u)); // CTRL_CLR: restart
    EXPECT_EQ(writes[4].first, 0xD0000003u);               // CFG
    // The mask requires bit 7 to be set and bits 0 and 1 to be clear; every other bit is left
    // free.
    EXPECT_EQ(writes[4].second & 0x83u, 0x80u);
    EXPECT_EQ(writes[5], std::make_pair(0xD0000005u, 0xFDu)); // H2P: enter the monitor
    EXPECT_EQ(writes[6], std::make_pair(resetCauseReg, resetCause)) << "the saved bits 16..21 go back";
    const std::size_t n = writes.size();
    EXPECT_EQ(writes[n - 2], std::make_pair(GetParam().spiFlashBase, 0x66u));
    EXPECT_EQ(writes[n - 1], std::make_pair(GetParam().spiFlashBase, 0x99u));
}

// Both 8955 variants classify through Is8809z and are told apart only by u01. 8809 and 8826 share
// the SPI base 0x01A25000.
INSTANTIATE_TEST_SUITE_P(Families, ChipPerFamily,
                         ::testing::Values(FamilyCase{vsim::ChipFamily::Chip8809, &ChipInfo::Is8809, false, 0x01A25000},
                                           FamilyCase{vsim::ChipFamily::Chip8826, &ChipInfo::Is8826, false, 0x01A25000},
                                           FamilyCase{vsim::ChipFamily::Chip8955, &ChipInfo::Is8809z, false, 0x07FFF000},
                                           FamilyCase{vsim::ChipFamily::Chip8955U01, &ChipInfo::Is8809z, true, 0x07FFF000}),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) {
                             return ChipFamilyName(info.param.family);
                         });

TEST_F(SimTarget, HostPrepareRamRunWaitsForTheMapsThenEntersTheMonitor)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // On a freshly started module, both flags set leads all the way to the host monitor.
    ASSERT_EQ(chip->hostPrepareRamRun(true, true), 0);
    EXPECT_EQ(module->state(), vsim::ModuleState::HostMonitor);
}

TEST_F(SimTarget, ChipRestartBootsTheFirmwareAgain)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(chip->enterHostMonitor(), 0);
    // Leaving the monitor is shown by the firmware publishing its map again within the wait and
    // the module reporting Firmware.
    ASSERT_EQ(chip->chipRestart(), 0);
    EXPECT_EQ(chip->waitMmiMapReady(1000), 0);
    EXPECT_EQ(module->state(), vsim::ModuleState::Firmware);
}

TEST_F(SimTarget, VersionTextOfTheRunningFirmware)
{
    vsim::ModuleOptions options;
    options.firmwareVersion = "SIM-FW 9.8 test";
    ASSERT_NO_FATAL_FAILURE(start(options));
    std::string version;
    ASSERT_EQ(chip->getVersion(version), 0);
    EXPECT_EQ(version, "SIM-FW 9.8 test");
}

TEST_F(SimTarget, MapWaitsPollUntilTheTablePointsIntoRam)
{
    ASSERT_NO_FATAL_FAILURE(start());
    unsigned int table = 0;
    // The real table pointer is saved so it can be written back once the not-ready values have
    // been tried.
    ASSERT_EQ(connection->read32(ChipInfo::mapTablePtrAddress(), table, Default), 0);
    ASSERT_TRUE(ChipInfo::isSram(table) || ChipInfo::isPsram(table));

    // The not-ready values are zero, a kseg0 flash address, and the SRAM base without its segment
    // bits. Each of them makes both waits run out.
    for (unsigned int notReady : {0u, 0x88000000u, 0x01C00000u}) {
        ASSERT_EQ(connection->write32(ChipInfo::mapTablePtrAddress(), notReady, Default), 0);
        EXPECT_EQ(chip->waitMemdMapReady(100), TARGET_ERR_TIMEOUT) << std::hex << notReady;
        EXPECT_EQ(chip->waitMmiMapReady(100), TARGET_ERR_TIMEOUT) << std::hex << notReady;
    }
    ASSERT_EQ(connection->write32(ChipInfo::mapTablePtrAddress(), table, Default), 0);
    EXPECT_EQ(chip->waitMemdMapReady(1000), 0);
    EXPECT_EQ(chip->waitMmiMapReady(1000), 0);
}

TEST(ChipMapWait, ReadsThatFailAtOnceDoNotSpin)
{
    vtest::FakeDevice::Limits limits;
    auto device = std::make_shared<vtest::FakeDevice>(limits);
    // Every request fails immediately. The wait is still expected to report TARGET_ERR_TIMEOUT
    // rather than the read error.
    device->answers = false;
    LocalConnection connection(device);
    ChipInfo chip(&connection);
    EXPECT_EQ(chip.waitMemdMapReady(100), TARGET_ERR_TIMEOUT);
    // A spinning poll would send thousands of requests in 100 ms.
    EXPECT_LE(device->sends.size(), 50u);
}

} // namespace
