/*
 * Builds one simulated chip: host frames go under one mutex to a host link, and that link calls
 * back into this class's bus methods. Word accesses first meet a small map of registers and
 * otherwise fall through to the memories. Writes to the debug host's byte registers go to the boot
 * monitor, and the chip carries out the action it returns: send an event, stop or start the flash
 * programmer, re-boot the firmware or signal a USB restart. The log of a stopped programmer is
 * kept in earlierLog_.
 */
#include "sim/chip/chip.h"

#include <cstring>

#include "link/memory_access.h"
#include "link/trace.h"
#include "sim/chip/chip_registers.h"
#include "sim/chip/debug_host_server.h"
#include "sim/chip/ramrun_check.h"
#include "sim/flash/flash_programmer.h"
#include "sim/flash/nor_flash.h"

namespace vsim {

namespace {
// Bits 16 (a watchdog restart, kept so that the host's save and restore of bits
// 16..21 shows) and 22 (the boot sector record is valid).
constexpr std::uint32_t RESET_CAUSE_AT_POWER_ON = 0x00010000 | RESET_CAUSE_BOOT_SECTOR_VALID;
constexpr std::uint32_t SPI_FLASH_STATUS_IDLE = 0;
} // namespace

namespace {
// Either front gets the chip as its bus, so its bus calls land back in this class.
std::unique_ptr<HostLink> makeHostLink(const ChipConfig& config, ChipBus& bus, HostLink::Reply send)
{
    if (config.debugHostServer)
        return std::make_unique<DebugHostServer>(bus, std::move(send));
    return std::make_unique<DebugHost>(bus, config.frameStartByte, std::move(send));
}
} // namespace

// host_ is built from config_, not from config, which has already been moved from; this works
// because config_ is declared before host_ and is initialised first.
Chip::Chip(ChipConfig config, NorFlash& flash, HostLink::Reply send)
    : config_(std::move(config)), flash_(flash), memory_(flash), host_(makeHostLink(config_, *this, std::move(send)))
{
    monitor_.setUsbLink(config_.onUsbRestart != nullptr);
    const std::uint32_t spi = SpiFlashBaseOf(config_.firmware.chip);
    // Each register is one aligned word keyed by physical address, and the flag says whether bus
    // writes change it. The reset cause starts as 0x00010000 | 0x00400000 = 0x00410000.
    registers_ = {
        {SYS_CTRL_REG_DBG, {0, true}},
        {SYS_CTRL_BOOT_BREAK_REG, {0, true}},
        {SYS_CTRL_RESET_CAUSE_REG, {RESET_CAUSE_AT_POWER_ON, true}},
        {SYS_CTRL_WAKE_UP, {0, true}},
        {SYS_CTRL_CS_TIME_WRITE_REG, {0, true}},
        {SYS_CTRL_CS_CONFIG1_MODE_REG, {0, true}},
        {TIMER_WDTIMER_CTRL_REG, {0, true}},
        {CHIP_ID_REG, {ChipIdOf(config_.firmware.chip), false}},
        {XCPU_PC_REG, {0, false}},
        {spi + SPI_FLASH_CMD_OFFSET, {0, true}},
        {spi + SPI_FLASH_STATUS_OFFSET, {SPI_FLASH_STATUS_IDLE, false}},
    };
}

Chip::~Chip()
{
    std::lock_guard lock(mutex_);
    programmer_.reset();
}

void Chip::powerOn()
{
    std::lock_guard lock(mutex_);
    WriteBootSectorRecord(memory_);
    bootFirmware();
}

void Chip::handleFrame(const std::vector<unsigned char>& frame)
{
    std::lock_guard lock(mutex_);
    // After the programmer's shutdown command the chip is off: nothing answers.
    if (programmer_ && programmer_->isShutDown())
        return;
    // The bus callbacks below run inside this call, with mutex_ already held, so they take no lock
    // of their own on this path.
    host_->handleFrame(frame);
}

void Chip::newHost()
{
    std::lock_guard lock(mutex_);
    host_->newHost();
}

ModuleState Chip::state() const
{
    std::lock_guard lock(mutex_);
    if (programmer_ && programmer_->isShutDown())
        return ModuleState::Silent;
    switch (monitor_.phase()) {
    case BootMonitor::Phase::Firmware:
        return ModuleState::Firmware;
    case BootMonitor::Phase::HeldInReset:
    case BootMonitor::Phase::RomWaiting:
        return ModuleState::BootRom;
    case BootMonitor::Phase::Monitor:
        return ModuleState::HostMonitor;
    case BootMonitor::Phase::Executing:
        // Executing with no programmer means executeContext turned the image down.
        return programmer_ ? ModuleState::Programmer : ModuleState::RamRun;
    }
    return ModuleState::Firmware;
}

std::vector<ProgrammerLogEntry> Chip::programmerLog() const
{
    std::lock_guard lock(mutex_);
    std::vector<ProgrammerLogEntry> log = earlierLog_;
    if (programmer_) {
        const std::vector<ProgrammerLogEntry> current = programmer_->log();
        log.insert(log.end(), current.begin(), current.end());
    }
    return log;
}

void Chip::setFaults(const MonitorFaults& monitor, const ProgrammerFaults& programmer)
{
    std::lock_guard lock(mutex_);
    monitor_.setFaults(monitor);
    programmerFaults_ = programmer;
    // A running programmer gets the new faults at once; later ones get programmerFaults_ when they
    // are created.
    if (programmer_)
        programmer_->setFaults(programmer);
}

Chip::Register* Chip::registerAt(std::uint32_t physical, std::size_t size)
{
    // A 2-byte access at 0x01A000A2 finds the word 0x01A000A0, since 2 + 2 <= 4. A 4-byte access
    // there spans two words, gets null and goes to memory.
    const auto it = registers_.find(physical & ~3u);
    if (it == registers_.end() || (physical & 3u) + size > 4)
        return nullptr;
    return &it->second;
}

bool Chip::busRead(std::uint32_t address, void* out, std::size_t size)
{
    std::uint32_t physical = 0;
    if (!ToPhysical(address, physical))
        return false;
    if (const Register* r = registerAt(physical, size)) {
        const std::uint32_t v = r->value >> (8 * (physical & 3u));
        std::memcpy(out, &v, size); // the host is little-endian, like the chip
        return true;
    }
    return memory_.read(physical, out, size);
}

void Chip::busWrite(std::uint32_t address, const void* data, std::size_t size)
{
    std::uint32_t physical = 0;
    if (!ToPhysical(address, physical))
        return;
    if (Register* r = registerAt(physical, size)) {
        if (!r->writable)
            return;
        const unsigned shift = 8 * (physical & 3u);
        std::uint32_t v = 0;
        std::memcpy(&v, data, size);
        // Size 4 gets a full mask because shifting 1u by 32 is undefined. Size 2 at offset 2 gives
        // 0xFFFF << 16 = 0xFFFF0000, so only the upper half changes.
        const std::uint32_t mask = (size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1)) << shift;
        r->value = (r->value & ~mask) | ((v << shift) & mask);
        // The monitor gets the merged word, so a byte write still reports the whole register.
        if ((physical & ~3u) == SYS_CTRL_BOOT_BREAK_REG)
            monitor_.bootBreakWritten(r->value);
        return;
    }
    // Only writes that land in RAM reach the programmer; writes to the ROM or flash window return
    // false.
    if (memory_.write(physical, data, size) && programmer_)
        programmer_->notifyWrite(physical, size);
}

bool Chip::internalRead(std::uint32_t reg, std::uint8_t& value)
{
    return monitor_.readInternal(reg, value);
}

void Chip::internalWrite(std::uint32_t reg, std::uint8_t value)
{
    // Both inputs are sampled just before the monitor decides; the reset-cause entry exists from
    // the constructor.
    const std::uint32_t resetCause = registers_.at(SYS_CTRL_RESET_CAUSE_REG).value;
    const std::uint32_t contextWord0 = memory_.read32(BOOT_HOST_CONTEXT_ADDRESS);
    switch (monitor_.writeInternal(reg, value, resetCause, contextWord0)) {
    case BootMonitor::Action::None:
        return;
    case BootMonitor::Action::StopProcessor:
        stopProcessor();
        return;
    case BootMonitor::Action::StartFirmware:
        bootFirmware();
        return;
    case BootMonitor::Action::EnterMonitor:
        host_->sendEvent(EVENT_MONITOR_ENTERED);
        return;
    case BootMonitor::Action::ExecuteContext:
        // The event goes out before the programmer starts, so it precedes any event the programmer
        // sends.
        host_->sendEvent(EVENT_CONTEXT_TAKEN);
        executeContext();
        return;
    case BootMonitor::Action::RestartToUsbMonitor:
        stopProcessor();
        config_.onUsbRestart();
        return;
    case BootMonitor::Action::UsbCommandTaken:
        host_->sendEvent(EVENT_USB_COMMAND_TAKEN);
        return;
    }
}

void Chip::stopProcessor()
{
    if (!programmer_)
        return;
    // The log is copied out before reset destroys the programmer, so programmerLog still lists it.
    const std::vector<ProgrammerLogEntry> log = programmer_->log();
    earlierLog_.insert(earlierLog_.end(), log.begin(), log.end());
    programmer_.reset();
}

void Chip::bootFirmware()
{
    unsigned char header[16];
    flash_.read(0, header, sizeof header);
    // Only the first 4 bytes are compared, read little-endian; flash without the magic has its
    // firmware records withdrawn.
    const bool bootable = LoadLe32(header) == BOOT_MAGIC;
    if (bootable)
        PublishFirmwareRecords(memory_, config_.firmware);
    else
        WithdrawFirmwareRecords(memory_);
}

void Chip::executeContext()
{
    const RamrunTarget target{config_.firmware.chip, config_.link, config_.firmware.flashModel};
    std::string why;
    // A rejected image leaves the phase at Executing with no programmer; the reason goes only to
    // the trace.
    if (!IsProgrammerImage(memory_, target, &why)) {
        VosselTrace(1, "vossel-sim: ram-run image not started: %s", why.c_str());
        return;
    }
    HostLink& host = *host_;
    // The lambda keeps a reference to the host link, which is destroyed after programmer_ because
    // host_ is declared first.
    programmer_ = std::make_unique<FlashProgrammer>(memory_, flash_, [&host](std::uint32_t id) { host.sendEvent(id); },
                                                    programmerFaults_);
    programmer_->start();
}

} // namespace vsim
