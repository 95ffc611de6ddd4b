#pragma once
// A simulated module on a real pseudo-terminal with a raw host on its other end,
// and the host-side steps of the boot monitor and ram-run sequences.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "raw_host.h"
#include "sim/ramrun_descriptor.h"
#include "sim/sim_module.h"

namespace vsim_test {

// The host-mode monitor entry, one step at a time.
enum class Step {
    BootBreak,       // write32 0x01A0008C = 0x130
    ForceResetCause, // reset cause |= 0x000A0000
    ForceBit17Only,  // reset cause |= 0x00020000 (a wrong forcing)
    Stop,            // CTRL_SET := 1
    Run,             // CTRL_CLR := 2
    CfgUpdate,       // CFG: bits 0 and 1 cleared, bit 7 set
    CfgBit0Left,     // CFG: bit 7 set, bit 0 left set (a wrong update)
    EnterMonitor,    // H2P := 0xFD
};
extern const std::vector<Step> HOST_MODE_SEQUENCE;
void Perform(RawHost& host, Step step);

constexpr std::uint32_t BODY_ADDRESS = 0x81C01000;
// A ram-run image built for `module`: descriptor and body, as the image generator makes them.
struct RamrunImage {
    vsim::RamrunDescriptor descriptor;
    Bytes body;
};
RamrunImage ProgrammerImageFor(const vsim::ModuleOptions& module);
void WriteImage(RawHost& host, const RamrunImage& image);
void ExecuteContext(RawHost& host); // context word 0 := 0xFF, H2P := 0xFF

class SimTest : public ::testing::Test {
protected:
    // Starts a fast module with these options and opens its terminal.
    void start(vsim::ModuleOptions options = {}, bool xonxoff = true);
    // Host-mode entry; fails the test when event 0xFF000001 does not come.
    void enterMonitor();
    // Monitor entry, a valid image, execution, and the programmer's start event.
    void startProgrammer();

    std::unique_ptr<vsim::Module> module;
    std::unique_ptr<RawHost> host;
};

} // namespace vsim_test
