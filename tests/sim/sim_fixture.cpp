/*
 * Carries out the host side of the monitor-entry and ram-run sequences against a simulated module
 * through a RawHost. Perform turns each Step into one register access, some as read-modify-write.
 * enterMonitor runs HOST_MODE_SEQUENCE in order and waits for the monitor-entered event.
 * startProgrammer builds on that by writing a generated image, handing over the context and
 * waiting for the programmer's events. SimTest::start must run first, since every other step uses
 * the module and host it creates.
 */
#include "sim_fixture.h"

#include "link/fcs.h"
#include "sim/chip/chip_registers.h"

namespace vsim_test {

using namespace vsim;

// Only the correct steps are in this list; ForceBit17Only and CfgBit0Left run only when a caller
// passes them to Perform directly. enterMonitor and the event-frame test both send exactly this
// list, in this order.
const std::vector<Step> HOST_MODE_SEQUENCE = {Step::BootBreak, Step::ForceResetCause, Step::Stop,
                                              Step::Run,       Step::CfgUpdate,       Step::EnterMonitor};

void Perform(RawHost& host, Step step)
{
    // Ors `bits` into the current reset cause so that bits already set are kept. ASSERT_TRUE
    // returns only from the lambda, so when no answer comes the write is skipped and the test
    // fails, but Perform still returns normally.
    const auto orResetCause = [&](std::uint32_t bits) {
        const auto cause = host.read32(SYS_CTRL_RESET_CAUSE_REG);
        ASSERT_TRUE(cause);
        host.write32(SYS_CTRL_RESET_CAUSE_REG, *cause | bits);
    };
    // Clears the bits in `clear`, sets bit 7 and keeps the rest. For example, a cfg of 0x03 with
    // clear 0x03 becomes 0x80, while CfgBit0Left (clear 0x02) turns 0x03 into 0x81.
    const auto updateCfg = [&](std::uint8_t clear) {
        const auto cfg = host.readInternal8(DEBUG_HOST_CFG);
        ASSERT_TRUE(cfg);
        host.writeInternal8(DEBUG_HOST_CFG, std::uint8_t((*cfg & ~clear) | 0x80));
    };
    switch (step) {
    case Step::BootBreak:
        return host.write32(SYS_CTRL_BOOT_BREAK_REG, BOOT_BREAK_VALUE);
    case Step::ForceResetCause:
        return orResetCause(RESET_CAUSE_HOST_MONITOR);
    case Step::ForceBit17Only:
        return orResetCause(0x00020000);
    case Step::Stop:
        return host.writeInternal8(DEBUG_HOST_CTRL_SET, 1);
    case Step::Run:
        return host.writeInternal8(DEBUG_HOST_CTRL_CLR, 2);
    case Step::CfgUpdate:
        return updateCfg(0x03);
    case Step::CfgBit0Left:
        return updateCfg(0x02);
    case Step::EnterMonitor:
        return host.writeInternal8(DEBUG_HOST_H2P_STATUS, 0xFD);
    }
}

// Fills a 4096-byte body from a linear congruential sequence, keeping the top byte of each state,
// so every call yields the same bytes. The descriptor takes its family and flash model from
// `module`.
RamrunImage ProgrammerImageFor(const ModuleOptions& module)
{
    RamrunImage image;
    image.body.resize(4096);
    std::uint32_t x = 0x12345678;
    for (auto& b : image.body) {
        x = x * 1664525 + 1013904223;
        b = static_cast<unsigned char>(x >> 24);
    }
    RamrunDescriptor& d = image.descriptor;
    d.family = module.chip;
    d.link = RAMRUN_LINK_HOST;
    d.bodyAddress = BODY_ADDRESS;
    d.bodySize = std::uint32_t(image.body.size());
    // The FCS covers the body exactly as built here, so any later change to the body would no
    // longer match the descriptor.
    d.bodyFcs = FCSCalculate(image.body.data(), int(image.body.size()));
    d.flashModel = module.flashModel;
    return image;
}

void WriteImage(RawHost& host, const RamrunImage& image)
{
    // The body goes first; then each descriptor word is encoded little-endian and appended, so the
    // descriptor goes out as one block write.
    host.writeBlock(image.descriptor.bodyAddress, image.body);
    Bytes descriptor;
    for (std::uint32_t w : image.descriptor.encode()) {
        const Bytes le = Le32(w);
        descriptor.insert(descriptor.end(), le.begin(), le.end());
    }
    host.writeBlock(0x80000000 | RAMRUN_DESCRIPTOR_ADDRESS, descriptor);
}

void ExecuteContext(RawHost& host)
{
    host.write32(BOOT_HOST_CONTEXT_ADDRESS, 0xFF);
    host.writeInternal8(DEBUG_HOST_H2P_STATUS, 0xFF);
}

void SimTest::start(ModuleOptions options, bool xonxoff)
{
    // Replaces any module and host from an earlier call. A failed ASSERT here returns only from
    // start, and the text Module::start reported is attached to the failure.
    module = std::make_unique<Module>(options);
    std::string error;
    ASSERT_TRUE(module->start(&error)) << error;
    host = std::make_unique<RawHost>(module->portPath(), xonxoff);
    ASSERT_TRUE(host->isOpen());
}

void SimTest::enterMonitor()
{
    for (Step step : HOST_MODE_SEQUENCE)
        Perform(*host, step);
    // waitEvent drops any other frames that come before the event. The module's own state is then
    // checked as well, so the wire and the simulation must agree.
    ASSERT_TRUE(host->waitEvent(EVENT_MONITOR_ENTERED));
    ASSERT_EQ(module->state(), ModuleState::HostMonitor);
}

void SimTest::startProgrammer()
{
    enterMonitor();
    WriteImage(*host, ProgrammerImageFor(module->options()));
    ExecuteContext(*host);
    ASSERT_TRUE(host->waitEvent(EVENT_CONTEXT_TAKEN));
    // The two events must come in this order: the context is taken first, then 0xF0, which the
    // header calls the programmer's start event.
    ASSERT_TRUE(host->waitEvent(0xF0));
    ASSERT_EQ(module->state(), ModuleState::Programmer);
}

} // namespace vsim_test
