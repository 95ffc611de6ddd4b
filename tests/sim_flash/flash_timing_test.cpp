/*
 * Checks the simulated flash timing rules using round-number figures, so each expected duration
 * reads as a count of sector erases, block erases, pages and KiB. Each case wraps one FlashTiming
 * call in a lambda with its arguments, and all cases run against the same figures.
 */
#include <gtest/gtest.h>

#include "sim/flash/flash_timing.h"

namespace vsim {
namespace {

struct TimingCase {
    const char* what;
    double (*duration)(const FlashTiming&);
    double expectedMs;
};

// Figures in round numbers so the expected durations read as counts of operations.
FlashTiming RoundFigures()
{
    FlashTiming t;
    t.sectorErase4kMs = 10;
    t.blockErase64kMs = 100;
    t.pageProgram256Ms = 1;
    t.gpsProgramFixedMs = 500;
    t.gpsProgramMsPerKiB = 2;
    return t;
}

TEST(FlashTiming, DurationsFollowTheEraseAndProgramRules)
{
    // For example, 0x8000 for 0x10000 contains no aligned 64 KiB block, so it costs sixteen 4 KiB
    // sectors, or 160 ms. 0x1000 to 0x22000 is 15 sectors, one block from 0x10000 and 2 sectors.
    // The overwrite touches two sectors, so it costs 2 erases plus 32 pages for 8 KiB. The 10 KiB
    // image costs 500 + 10 * 2.
    const TimingCase cases[] = {
        {"aligned 64 KiB block", [](const FlashTiming& t) { return t.eraseDurationMs(0x10000, 0x10000); }, 100},
        {"64 KiB not block aligned", [](const FlashTiming& t) { return t.eraseDurationMs(0x8000, 0x10000); }, 160},
        {"sectors around a block", [](const FlashTiming& t) { return t.eraseDurationMs(0x1000, 0x21000); }, 15 * 10 + 100 + 2 * 10},
        {"a few bytes cost a sector", [](const FlashTiming& t) { return t.eraseDurationMs(0x100, 0x10); }, 10},
        {"nothing", [](const FlashTiming& t) { return t.eraseDurationMs(0x1000, 0); }, 0},
        {"one page", [](const FlashTiming& t) { return t.programDurationMs(256); }, 1},
        {"a byte more is a page more", [](const FlashTiming& t) { return t.programDurationMs(257); }, 2},
        {"erase-program, sub-blocks 1 and 3", [](const FlashTiming& t) { return t.eraseProgramDurationMs(0, 0x10000, 0x000A); }, 100 + 2 * 16},
        {"erase-program, mask bits above 15 ignored", [](const FlashTiming& t) { return t.eraseProgramDurationMs(0, 0x1000, 0x30001); }, 10 + 1},
        {"overwrite across a sector boundary", [](const FlashTiming& t) { return t.overwriteDurationMs(0x1F00, 0x200); }, 2 * 10 + 32},
        {"GPS image of 10 KiB", [](const FlashTiming& t) { return t.gpsProgramDurationMs(10 * 1024); }, 520},
    };
    const FlashTiming timing = RoundFigures();
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(c.duration(timing), c.expectedMs) << c.what;
}

} // namespace
} // namespace vsim
