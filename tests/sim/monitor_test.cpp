// The boot ROM monitor and ram-run start, from the host's side of the line: only the
// documented sequences in their order get an answer.

#include "sim_fixture.h"

#include "link/fcs.h"
#include "link/memory_access.h"
#include "sim/chip/chip_registers.h"
#include "sim/chip/firmware_records.h"

namespace vsim_test {
namespace {

using namespace vsim;

// Drives a simulated module from the host side through the boot ROM's monitor entry and ram-run
// start, and judges each outcome by the events the host waits for and by module->state(). Every
// test first calls start() from the SimTest fixture, then sends Steps to the host through Perform
// or raw register writes. The two parameterised suites pair a name with either a step list that
// must stay unanswered or a function that damages an otherwise valid programmer image. Each name
// becomes the gtest case name through the lambda passed to INSTANTIATE_TEST_SUITE_P.
struct SequenceCase {
    const char* name;
    // Performed in this order, one Perform call per step.
    std::vector<Step> steps;
};

class BrokenSequenceTest : public SimTest, public ::testing::WithParamInterface<SequenceCase> {};

// Runs the case's steps, then requires that no monitor-entered event arrives within SILENCE_MS and
// that the module has not reached HostMonitor.
TEST_P(BrokenSequenceTest, IsNotAnswered)
{
    start();
    for (Step step : GetParam().steps)
        Perform(*host, step);
    EXPECT_FALSE(host->waitEvent(EVENT_MONITOR_ENTERED, SILENCE_MS));
    EXPECT_NE(module->state(), ModuleState::HostMonitor);
}

using S = Step;
// Most cases differ from the order BootBreak, ForceResetCause, Stop, Run, CfgUpdate, EnterMonitor
// by one omission, one move or one substituted step. For example, ResetCauseAfterStop moves
// ForceResetCause past Stop, and CfgBit0Left replaces CfgUpdate. EnterCommandAlone keeps only the
// last step.
INSTANTIATE_TEST_SUITE_P(
    HostMode, BrokenSequenceTest,
    ::testing::Values(
        SequenceCase{"NoBootBreak", {S::ForceResetCause, S::Stop, S::Run, S::CfgUpdate, S::EnterMonitor}},
        SequenceCase{"NoResetCause", {S::BootBreak, S::Stop, S::Run, S::CfgUpdate, S::EnterMonitor}},
        SequenceCase{"OnlyBit17Forced", {S::BootBreak, S::ForceBit17Only, S::Stop, S::Run, S::CfgUpdate, S::EnterMonitor}},
        SequenceCase{"ResetCauseAfterStop", {S::BootBreak, S::Stop, S::ForceResetCause, S::Run, S::CfgUpdate, S::EnterMonitor}},
        SequenceCase{"BootBreakAfterStop", {S::ForceResetCause, S::Stop, S::BootBreak, S::Run, S::CfgUpdate, S::EnterMonitor}},
        SequenceCase{"NoStop", {S::BootBreak, S::ForceResetCause, S::Run, S::CfgUpdate, S::EnterMonitor}},
        SequenceCase{"NoRun", {S::BootBreak, S::ForceResetCause, S::Stop, S::CfgUpdate, S::EnterMonitor}},
        SequenceCase{"RunBeforeStop", {S::BootBreak, S::ForceResetCause, S::Run, S::Stop, S::CfgUpdate, S::EnterMonitor}},
        SequenceCase{"ResetCauseAfterRun", {S::BootBreak, S::Stop, S::Run, S::ForceResetCause, S::CfgUpdate, S::EnterMonitor}},
        SequenceCase{"NoCfgUpdate", {S::BootBreak, S::ForceResetCause, S::Stop, S::Run, S::EnterMonitor}},
        SequenceCase{"CfgBeforeRestart", {S::BootBreak, S::ForceResetCause, S::Stop, S::CfgUpdate, S::Run, S::EnterMonitor}},
        SequenceCase{"CfgBit0Left", {S::BootBreak, S::ForceResetCause, S::Stop, S::Run, S::CfgBit0Left, S::EnterMonitor}},
        SequenceCase{"NoEnterCommand", {S::BootBreak, S::ForceResetCause, S::Stop, S::Run, S::CfgUpdate}},
        SequenceCase{"EnterCommandAlone", {S::EnterMonitor}}),
    [](const auto& info) { return std::string(info.param.name); });

using MonitorTest = SimTest;

TEST_F(MonitorTest, DocumentedSequenceEntersTheMonitorAndTheRestOfTheEntryIsAccepted)
{
    start();
    // Saved so that the reset cause field changed by the entry can be put back and compared
    // afterwards.
    const auto causeBefore = host->read32(SYS_CTRL_RESET_CAUSE_REG);
    ASSERT_TRUE(causeBefore);
    enterMonitor();
    // Restoring the saved bits 16..21, configEbcRam and the SPI flash reset of the entry.
    const auto cause = host->read32(SYS_CTRL_RESET_CAUSE_REG);
    ASSERT_TRUE(cause);
    // The mask 0x000A0000 selects bits 17 and 19, and both must be set once the monitor is
    // entered.
    EXPECT_EQ(*cause & 0x000A0000u, 0x000A0000u);
    // Clears bits 16..21 (mask 0x003F0000) in the current value and ORs in the same bits from
    // before entry. The whole register must then read back equal to the saved value.
    host->write32(SYS_CTRL_RESET_CAUSE_REG, (*cause & ~0x003F0000u) | (*causeBefore & 0x003F0000u));
    EXPECT_EQ(host->read32(SYS_CTRL_RESET_CAUSE_REG), causeBefore);
    // Tested on the value read before the restore.
    EXPECT_TRUE(*cause & RESET_CAUSE_BOOT_SECTOR_VALID);
    const auto record = host->read32(BOOT_SECTOR_POINTER_ADDRESS);
    ASSERT_TRUE(record);
    // The record address comes from the boot sector pointer, and its words at byte offsets 4, 8
    // and 12 are used below.
    const auto words = host->readBlock(*record, 28);
    ASSERT_TRUE(words);
    EXPECT_EQ(LoadLe32(words->data() + 4), BOOT_SECTOR_MAGIC);
    // The words at offsets 8 and 12 go into the two chip-select registers, and the read-back of
    // the first confirms that the write landed.
    host->write32(SYS_CTRL_CS_TIME_WRITE_REG, LoadLe32(words->data() + 8));
    host->write32(SYS_CTRL_CS_CONFIG1_MODE_REG, LoadLe32(words->data() + 12));
    EXPECT_EQ(host->read32(SYS_CTRL_CS_TIME_WRITE_REG), LoadLe32(words->data() + 8));
    host->write32(0x01A25000, 0x66);
    host->write32(0x01A25000, 0x99);
    // None of these writes may produce a frame, and the module must still be in the monitor.
    EXPECT_TRUE(host->silentFor());
    EXPECT_EQ(module->state(), ModuleState::HostMonitor);
}

// Once the monitor is entered, writing 0xFD to the H2P status register again gets no second
// monitor-entered event.
TEST_F(MonitorTest, EnterCommandIsAnsweredOnlyOncePerRestart)
{
    start();
    enterMonitor();
    host->writeInternal8(DEBUG_HOST_H2P_STATUS, 0xFD);
    EXPECT_FALSE(host->waitEvent(EVENT_MONITOR_ENTERED, SILENCE_MS));
}

TEST_F(MonitorTest, SpiFlashControllerMovesOn8955)
{
    ModuleOptions options;
    options.chip = ChipFamily::Chip8955;
    start(options);
    // On Chip8955 a read at 0x07FFF00C is answered, while a read at 0x01A2500C gets no answer
    // within SILENCE_MS.
    EXPECT_TRUE(host->read32(0x07FFF00C));
    EXPECT_FALSE(host->read32(0x01A2500C, SILENCE_MS));
}

TEST_F(MonitorTest, ChipRestartBootsTheFirmwareAgain)
{
    start();
    enterMonitor();
    host->write32(MAP_TABLE_POINTER, 0); // whatever the monitor left in RAM
    // chipRestart: CTRL_SET 1, CFG update, CTRL_CLR 2, without forcing the reset cause.
    Perform(*host, Step::Stop);
    EXPECT_EQ(host->readInternal8(DEBUG_HOST_CTRL_SET), 0x01); // also waits until the write is taken
    // Stop alone already takes the module back to the boot ROM.
    EXPECT_EQ(module->state(), ModuleState::BootRom);
    Perform(*host, Step::CfgUpdate);
    Perform(*host, Step::Run);
    // Only a firmware boot writes the pointer again, and it writes FIRMWARE_DATA_ADDRESS with the
    // top bit set.
    EXPECT_EQ(host->read32(MAP_TABLE_POINTER), 0x80000000u | FIRMWARE_DATA_ADDRESS);
    EXPECT_EQ(module->state(), ModuleState::Firmware);
}

TEST_F(MonitorTest, FirmwareWithoutBootMagicPublishesNothing)
{
    start();
    // Overwrites the first four flash bytes with 0xFF, so the restart below reads back 0 from the
    // pointer.
    module->setFlash(0, {0xFF, 0xFF, 0xFF, 0xFF});
    Perform(*host, Step::Stop);
    Perform(*host, Step::Run);
    EXPECT_EQ(host->read32(MAP_TABLE_POINTER), 0u);
}

TEST_F(MonitorTest, H2pSilentFaultSwallowsTheEnterCommand)
{
    start();
    // With this fault the full HOST_MODE_SEQUENCE gets no monitor-entered event.
    ASSERT_TRUE(module->addFault("h2p-silent:value=0xFD"));
    for (Step step : HOST_MODE_SEQUENCE)
        Perform(*host, step);
    EXPECT_FALSE(host->waitEvent(EVENT_MONITOR_ENTERED, SILENCE_MS));
}

// Ram-run start: which images the monitor's execute command starts as the programmer.
struct ImageCase {
    const char* name;
    // Changes a valid programmer image in place, and an empty lambda leaves it valid.
    void (*spoil)(RamrunImage&);
    // Whether event 0xF0 and the Programmer state must follow the context-taken event.
    bool starts;
};

class RamrunTest : public SimTest, public ::testing::WithParamInterface<ImageCase> {};

// The context-taken event is required in every case. Only a valid image then gives event 0xF0 and
// the Programmer state, while every spoiled image leaves the link silent with the module in
// RamRun.
TEST_P(RamrunTest, ExecuteTakesTheContextAndStartsOnlyAValidProgrammer)
{
    start();
    enterMonitor();
    RamrunImage image = ProgrammerImageFor(module->options());
    GetParam().spoil(image);
    WriteImage(*host, image);
    ExecuteContext(*host);
    ASSERT_TRUE(host->waitEvent(EVENT_CONTEXT_TAKEN));
    if (GetParam().starts) {
        EXPECT_TRUE(host->waitEvent(0xF0));
        EXPECT_EQ(module->state(), ModuleState::Programmer);
    } else {
        EXPECT_TRUE(host->silentFor());
        EXPECT_EQ(module->state(), ModuleState::RamRun);
    }
}

// Each spoiled case changes one part of the image. BodyChanged flips the low bit of body byte 100,
// and EmptyBody sets the body size to 0.
INSTANTIATE_TEST_SUITE_P(
    Images, RamrunTest,
    ::testing::Values(
        ImageCase{"Valid", [](RamrunImage&) {}, true},
        ImageCase{"OtherFamily", [](RamrunImage& i) { i.descriptor.family = ChipFamily::Chip8826; }, false},
        ImageCase{"UsbLink", [](RamrunImage& i) { i.descriptor.link = RAMRUN_LINK_USB; }, false},
        ImageCase{"OtherFlashModel", [](RamrunImage& i) { i.descriptor.flashModel = "OTHER"; }, false},
        ImageCase{"BodyChanged", [](RamrunImage& i) { i.body[100] ^= 0x01; }, false},
        ImageCase{"BodyOutsideRam", [](RamrunImage& i) { i.descriptor.bodyAddress = 0x88000000; }, false},
        ImageCase{"EmptyBody", [](RamrunImage& i) { i.descriptor.bodySize = 0; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, ExecuteNeedsTheMonitorAndContextWordZero)
{
    start();
    WriteImage(*host, ProgrammerImageFor(module->options()));
    // Before monitor entry the execute request is not taken.
    ExecuteContext(*host); // not in the monitor
    EXPECT_FALSE(host->waitEvent(EVENT_CONTEXT_TAKEN, SILENCE_MS));
    enterMonitor();
    // With 0xFE in the context word, the 0xFF status write is not taken, even though the module is
    // in the monitor.
    host->write32(BOOT_HOST_CONTEXT_ADDRESS, 0xFE);
    host->writeInternal8(DEBUG_HOST_H2P_STATUS, 0xFF);
    EXPECT_FALSE(host->waitEvent(EVENT_CONTEXT_TAKEN, SILENCE_MS));
    ExecuteContext(*host);
    EXPECT_TRUE(host->waitEvent(EVENT_CONTEXT_TAKEN));
}

TEST_F(MonitorTest, ProgrammerStartFaults)
{
    // An event of 0 means the programmer start must stay silent instead of sending an event.
    // start() runs again on each pass, and the rule is streamed into every failure message.
    for (const auto& [rule, event] : {std::pair{"start:fail", 0xCEu}, std::pair{"start:silent", 0u}}) {
        start();
        ASSERT_TRUE(module->addFault(rule));
        enterMonitor();
        WriteImage(*host, ProgrammerImageFor(module->options()));
        ExecuteContext(*host);
        ASSERT_TRUE(host->waitEvent(EVENT_CONTEXT_TAKEN)) << rule;
        if (event)
            EXPECT_TRUE(host->waitEvent(event)) << rule;
        else
            EXPECT_TRUE(host->silentFor()) << rule;
    }
}

TEST_F(MonitorTest, ReenteringTheMonitorStopsTheProgrammer)
{
    start();
    // Entering the monitor from a running programmer must still reach HostMonitor.
    startProgrammer();
    enterMonitor();
    EXPECT_EQ(module->state(), ModuleState::HostMonitor);
}

} // namespace
} // namespace vsim_test
