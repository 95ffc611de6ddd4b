/*
 * Fault-injection tests of the flash programmer, driven like a host through the ProgrammerTest
 * fixture. ProgrammerFaults make one command fail, and FlashFaults on the fixture's flash make the
 * programmed data differ while the command itself still succeeds. A fixture variant with realistic
 * timing checks that commands take their modelled time, and that destroying the programmer during
 * a slowed erase produces no event.
 */
#include <chrono>

#include "tests/sim_flash/programmer_fixture.h"

namespace vsim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Only names the suite; all state and helpers come from ProgrammerTest.
class ProgrammerFaultTest : public ProgrammerTest {};

TEST_F(ProgrammerFaultTest, TheNthCommandFailsWithoutEffect)
{
    ProgrammerFaults faults;
    faults.failCommandNumber = 2; // counted from now, while running
    programmer->setFaults(faults);
    fillBuffer(1, 0, Pattern(0x1000, 1));
    // Command 1 after setFaults is answered 0xF0, like the other successful commands here.
    EXPECT_EQ(run(0, {FPC_CMD_ERASE, 0, buffer(0), 0x1000}), 0xF0u);
    // Command 2 gets the answer 0xE1 instead, and the flash check below shows that its erase and
    // program did not happen.
    EXPECT_EQ(run(1, {FPC_CMD_ERASE_PROGRAM, 0, buffer(1), 0x1000, 0xFFFF}), 0xE1u);
    EXPECT_EQ(flashBytes(0, 0x1000), Bytes(0x1000, 0xFF));
    // The count does not repeat: command 3 is answered like command 1.
    EXPECT_EQ(run(0, {FPC_CMD_ERASE, 0, buffer(0), 0x1000}), 0xF0u);
}

// A stuck bit fails every verify; a transient program failure fails one pass only.
TEST_F(ProgrammerFaultTest, FlashFaultsShowInTheHostsVerify)
{
    // One flash fault, installed for both passes. secondPassMatches says whether the flash holds
    // the data after the second pass.
    struct Case {
        const char* what;
        FlashFaults faults;
        bool secondPassMatches;
    };
    // A stuck bit at 0x0234 with mask 0x04 keeps that bit set, so programming 0x00 never matches.
    // One transient failure spoils only the first pass.
    const Case cases[] = {
        {"stuck bit", {{{0x0234, 0x04}}, 0, 1.0}, false},
        {"transient program failure", {{}, 1, 1.0}, true},
    };
    const Bytes data(0x1000, 0x00);
    fillBuffer(0, 0, data);
    for (const Case& c : cases) {
        flash.setFaults(c.faults);
        for (const bool expectMatch : {false, c.secondPassMatches}) {
            // The programmer answers 0xF0 even when the flash does not match, so only the host's
            // comparison on the next line finds the fault.
            ASSERT_EQ(run(0, {FPC_CMD_ERASE_PROGRAM, 0, buffer(0), 0x1000, 0xFFFF}), 0xF0u) << c.what;
            EXPECT_EQ(flashBytes(0, 0x1000) == data, expectMatch) << c.what;
        }
        // Clears the faults so the next case starts with only its own.
        flash.setFaults({});
    }
}

// The realistic flash sleeps the data-sheet time the timing model computes.
class RealisticTimingTest : public ProgrammerTest {
protected:
    // Same fixture, but the flash sleeps the timings of FlashTiming::realistic().
    RealisticTimingTest() : ProgrammerTest(FlashTiming::realistic()) {}
};

TEST_F(RealisticTimingTest, ACommandTakesAtLeastItsModelledDuration)
{
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(run(0, {FPC_CMD_ERASE_PROGRAM, 0, buffer(0), 0x1000, 0x0003}), 0xF0u);
    const double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    const double modelMs = FlashTiming::realistic().eraseProgramDurationMs(0, 0x1000, 0x0003);
    EXPECT_GE(elapsedMs, modelMs);
    // The lower bound is strict, while the upper one allows two seconds of scheduling slack.
    EXPECT_LT(elapsedMs, modelMs + 2000) << "loose: only a gross mismatch with the model fails";
}

TEST_F(RealisticTimingTest, StoppingDoesNotWaitForASlowEraseNorReportIt)
{
    FlashFaults faults;
    faults.eraseSlowdown = 1000; // a block erase of 150 s
    flash.setFaults(faults);
    post(0, {FPC_CMD_ERASE, 0, buffer(0), 0x10000});
    // The 0x10000-byte erase was only posted. Destroying the programmer here must not block for
    // the slowed erase.
    programmer.reset(); // joins its worker
    // After the programmer is gone, no answer to the posted erase arrives within 20 ms.
    EXPECT_EQ(events.next(std::chrono::milliseconds(20)), std::nullopt);
    EXPECT_EQ(flashBytes(0, 1)[0], 0xFF);
}

} // namespace
} // namespace vsim::test
