// Each fault does what it says, seen from the host's end of the line.

#include "sim_fixture.h"

#include <sys/stat.h>

#include "link/frame.h"
#include "sim/chip/chip_registers.h"

namespace vsim_test {
namespace {

using namespace vsim;

using FaultTest = SimTest;

TEST_F(FaultTest, NoiseGoesBetweenFramesAndFramesStillArrive)
{
    start();
    // every=1 puts 4 noise bytes ahead of each frame, so three 10-byte answers make 3 × 14 = 42
    // bytes, with a frame start at offset 4.
    ASSERT_TRUE(module->addFault("noise:every=1,bytes=4"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(host->read32(CHIP_ID_REG), 0x88090001u);
    const Bytes sent = module->wireSent();
    EXPECT_EQ(sent.size(), 3u * (4 + 10));
    EXPECT_NE(sent[0], FRAME_START_SERIAL);
    EXPECT_EQ(sent[4], FRAME_START_SERIAL);
}

TEST_F(FaultTest, DroppedByteToTheHostLosesThatFrameOnly)
{
    start();
    // Drops the first byte sent to the host, so the 10-byte answer arrives as 9 bytes; 9 plus the
    // next whole answer gives the 19 bytes counted below.
    ASSERT_TRUE(module->addFault("drop:after=0"));
    EXPECT_FALSE(host->read32(CHIP_ID_REG, SILENCE_MS));
    EXPECT_EQ(host->read32(CHIP_ID_REG), 0x88090001u);
    EXPECT_EQ(module->wireSent().size(), 19u);
}

TEST_F(FaultTest, FlippedByteToTheHostCorruptsTheValue)
{
    start();
    // Flipping bit 0x01 of the sixth byte sent turns the answer 0x88090001 into 0x88090000; the
    // next read is unharmed.
    ASSERT_TRUE(module->addFault("flip:after=5,mask=0x01"));
    EXPECT_EQ(host->read32(CHIP_ID_REG), 0x88090000u);
    EXPECT_EQ(host->read32(CHIP_ID_REG), 0x88090001u);
}

TEST_F(FaultTest, DroppedOrFlippedByteFromTheHostSpoilsThatRequestOnly)
{
    // Loses the request's first byte, or flips its seventh, in the host-to-module direction;
    // either way only that request goes unanswered.
    for (const char* rule : {"drop:after=0,dir=rx", "flip:after=6,dir=rx"}) {
        start();
        ASSERT_TRUE(module->addFault(rule));
        EXPECT_FALSE(host->read32(CHIP_ID_REG, SILENCE_MS)) << rule;
        EXPECT_EQ(host->read32(CHIP_ID_REG), 0x88090001u) << rule;
    }
}

TEST_F(FaultTest, UnplugAfterBytesTakesTheTerminalAway)
{
    start();
    const std::string port = module->portPath();
    ASSERT_TRUE(module->addFault("unplug:after-bytes=25"));
    // The first read uses 11 request bytes and 10 answer bytes, 21 in all; the second read reaches
    // byte 25, and the module unplugs before it answers.
    EXPECT_TRUE(host->read32(CHIP_ID_REG)); // 11 + 10 bytes
    EXPECT_FALSE(host->read32(CHIP_ID_REG, SILENCE_MS));
    EXPECT_TRUE(host->hungUp(ANSWER_MS));
    EXPECT_EQ(module->state(), ModuleState::Unplugged);
    EXPECT_EQ(module->wireReceived().size() + module->wireSent().size(), 25u);
    struct stat st{};
    EXPECT_NE(::stat(port.c_str(), &st), 0) << "the terminal is gone";
}

TEST_F(FaultTest, UnplugAfterTimeTakesTheTerminalAway)
{
    start();
    // Unplugs on time alone, with no request sent.
    ASSERT_TRUE(module->addFault("unplug:after-ms=20"));
    EXPECT_TRUE(host->hungUp(ANSWER_MS));
    EXPECT_EQ(module->state(), ModuleState::Unplugged);
}

TEST_F(FaultTest, FaultsGivenInTheOptionsApplyFromTheStart)
{
    ModuleOptions options;
    options.faults = {"h2p-silent:value=0xFD"};
    start(options);
    // With h2p-silent ignoring 0xFD, the host-mode sequence never brings the monitor-entered
    // event.
    for (Step step : HOST_MODE_SEQUENCE)
        Perform(*host, step);
    EXPECT_FALSE(host->waitEvent(EVENT_MONITOR_ENTERED, SILENCE_MS));

    ModuleOptions badOptions;
    badOptions.faults = {"nonsense"};
    Module bad(badOptions);
    std::string error;
    // An unknown rule in the options makes start fail, and the error names the rule.
    EXPECT_FALSE(bad.start(&error));
    EXPECT_NE(error.find("nonsense"), std::string::npos) << error;
}

} // namespace
} // namespace vsim_test
