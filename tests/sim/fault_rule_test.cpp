// The fault syntax of --fault and Module::addFault.

#include <gtest/gtest.h>

#include "sim/faults/fault_rule.h"

namespace {

using namespace vsim;

TEST(FaultRule, EachKindSetsWhatItNames)
{
    FaultSet f;
    std::string error;
    // All rules go into one FaultSet; numbers may be decimal or 0x-prefixed hex, as in after=0x10.
    for (const char* rule : {"noise:every=5,bytes=2", "drop:after=1000", "flip:after=0x10,dir=rx,mask=0x80",
                             "stuck-bit:offset=0x1000,mask=0x01", "stuck-bit:offset=0x2000,mask=0x80",
                             "program-error:count=3", "fail-command:n=5", "start:silent", "h2p-silent:value=0xFD",
                             "unplug:after-bytes=20000", "unplug:after-ms=500", "slow-erase:factor=2.5",
                             "late:ms=300,count=2"})
        ASSERT_TRUE(AddFaultRule(rule, f, &error)) << rule << ": " << error;
    EXPECT_EQ(f.wire.noiseEvery, 5);
    EXPECT_EQ(f.wire.noiseBytes, 2);
    EXPECT_EQ(f.wire.toHost.dropAfter, 1000u);
    EXPECT_EQ(f.wire.fromHost.flipAfter, 0x10u);
    EXPECT_EQ(f.wire.fromHost.flipMask, 0x80);
    // flip with dir=rx sets only the from-host side, so the to-host flip stays unset.
    EXPECT_FALSE(f.wire.toHost.flipAfter);
    ASSERT_EQ(f.flash.stuckBits.size(), 2u) << "stuck bits accumulate";
    EXPECT_EQ(f.flash.stuckBits[1], (std::pair<std::uint32_t, std::uint8_t>(0x2000, 0x80)));
    EXPECT_EQ(f.flash.transientProgramFailures, 3);
    EXPECT_EQ(f.programmer.failCommandNumber, 5);
    EXPECT_EQ(f.programmer.start, ProgrammerFaults::Start::Silent);
    // With a value given, h2p-silent ignores only that byte.
    EXPECT_TRUE(f.monitor.ignores(0xFD));
    EXPECT_FALSE(f.monitor.ignores(0xFF));
    EXPECT_EQ(f.wire.unplugAfterBytes, 20000u);
    EXPECT_EQ(f.wire.unplugAfterMs, 500);
    EXPECT_DOUBLE_EQ(f.flash.eraseSlowdown, 2.5);
    EXPECT_EQ(f.wire.lateMs, 300);
    EXPECT_EQ(f.wire.lateFrames, 2);

    ASSERT_TRUE(AddFaultRule("start:fail", f, &error));
    EXPECT_EQ(f.programmer.start, ProgrammerFaults::Start::Fail) << "a later fault of a kind replaces the earlier";
    ASSERT_TRUE(AddFaultRule("h2p-silent", f, &error));
    // h2p-silent without a value ignores any byte, here 0x12.
    EXPECT_TRUE(f.monitor.ignores(0x12));
}

TEST(FaultRule, MalformedRulesAreRejectedAndChangeNothing)
{
    // Covers an empty rule, unknown or empty kinds, missing or duplicate keys, zero, negative and
    // non-numeric values, a mask of 0 or above 0xFF, an offset of 0x1000000, a value of 256, both
    // unplug triggers at once, a factor below 1, a late time above 60000 ms, extra keys and a
    // trailing comma.
    for (const char* rule :
         {"", "bogus", "noise", "noise:every=0", "noise:every=x", "noise:every=5,every=6", "drop:after=-1",
          "drop:after=1,dir=up", "flip:after=1,mask=0", "flip:after=1,mask=0x100", "stuck-bit:offset=0x1000",
          "stuck-bit:offset=0x1000000,mask=1", "fail-command:n=0", "start", "start:maybe", "start:fail,x=1",
          "h2p-silent:value=256", "unplug", "unplug:after-bytes=1,after-ms=1", "slow-erase:factor=0.5",
          "slow-erase:factor=abc", "program-error:count=3,extra=1", "drop:after=1,", ":after=1",
          "late", "late:ms=100,count=0", "late:ms=60001"}) {
        FaultSet f;
        std::string error;
        EXPECT_FALSE(AddFaultRule(rule, f, &error)) << rule;
        EXPECT_FALSE(error.empty()) << rule;
        // A rejected rule leaves the set as it was, checked by way of its noise count and its
        // stuck bits.
        EXPECT_EQ(f.wire.noiseEvery, 0) << rule;
        EXPECT_TRUE(f.flash.stuckBits.empty()) << rule;
    }
}

} // namespace
