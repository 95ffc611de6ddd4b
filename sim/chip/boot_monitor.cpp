/*
 * Models a chip's debug-host registers and its boot sequence as a small state machine: reads
 * return the stored bytes, and writes update them and return an Action for the caller to carry
 * out. Setting the stop bit holds the processor in reset and decides from the boot-break flag and
 * the reset cause whether the run bit later starts firmware or waits in ROM for the host. Commands
 * written to the H2P register then move the phase from RomWaiting to Monitor to Executing, with a
 * separate path for USB commands.
 */
#include "sim/chip/boot_monitor.h"

#include "sim/chip/chip_registers.h"

namespace vsim {

namespace {
constexpr std::uint8_t CTRL_STOP = 0x01;     // CTRL_SET bit 0
constexpr std::uint8_t CTRL_RUN = 0x02;      // CTRL_CLR bit 1
constexpr std::uint8_t CFG_HOST_ENABLE = 0x80;
constexpr std::uint8_t CFG_HOST_DISABLE_BITS = 0x03;
constexpr std::uint8_t H2P_ENTER_MONITOR = 0xFD;
constexpr std::uint8_t H2P_EXECUTE = 0xFF;
constexpr std::uint8_t H2P_USB_ENTER = 0xEE;
constexpr std::uint8_t H2P_USB_CALIB = 0xED;
constexpr std::uint32_t CONTEXT_EXECUTE = 0xFF;
} // namespace

void BootMonitor::bootBreakWritten(std::uint32_t value)
{
    // Any other value clears the flag, so only the last write counts.
    bootBreak_ = value == BOOT_BREAK_VALUE;
}

bool BootMonitor::readInternal(std::uint32_t reg, std::uint8_t& value) const
{
    switch (reg) {
    // The set and clear addresses read back the same control byte.
    case DEBUG_HOST_CTRL_SET:
    case DEBUG_HOST_CTRL_CLR:
        value = ctrl_;
        return true;
    case DEBUG_HOST_CFG:
        value = cfg_;
        return true;
    case DEBUG_HOST_H2P_STATUS:
        value = h2p_;
        return true;
    case DEBUG_HOST_P2H_STATUS:
        value = p2h_;
        return true;
    default:
        return false;
    }
}

BootMonitor::Action BootMonitor::writeInternal(std::uint32_t reg, std::uint8_t value, std::uint32_t resetCause,
                                               std::uint32_t contextWord0)
{
    switch (reg) {
    case DEBUG_HOST_CTRL_SET:
        return control(true, value, resetCause);
    case DEBUG_HOST_CTRL_CLR:
        return control(false, value, resetCause);
    case DEBUG_HOST_CFG:
        cfg_ = value;
        return Action::None;
    case DEBUG_HOST_H2P_STATUS:
        h2p_ = value;
        return hostCommand(value, contextWord0);
    case DEBUG_HOST_P2H_STATUS:
        p2h_ = value;
        return Action::None;
    default:
        return Action::None;
    }
}

BootMonitor::Action BootMonitor::control(bool set, std::uint8_t bits, std::uint32_t resetCause)
{
    if (set) {
        ctrl_ |= bits;
        // A stop while already held changes no state, keeping the decision taken at the first
        // stop.
        if (!(bits & CTRL_STOP) || phase_ == Phase::HeldInReset)
            return Action::None;
        // Needs the break value written and every bit of RESET_CAUSE_HOST_MONITOR set in the
        // cause.
        bootToMonitor_ = bootBreak_ && (resetCause & RESET_CAUSE_HOST_MONITOR) == RESET_CAUSE_HOST_MONITOR;
        phase_ = Phase::HeldInReset;
        return Action::StopProcessor;
    }
    ctrl_ &= std::uint8_t(~bits);
    if (!(bits & CTRL_RUN) || phase_ != Phase::HeldInReset)
        return Action::None;
    // Release also clears stop, CFG, H2P and the boot break, so each boot into the monitor needs a
    // fresh break write.
    ctrl_ &= std::uint8_t(~CTRL_STOP);
    cfg_ = CFG_RESET_VALUE;
    h2p_ = 0;
    bootBreak_ = false;
    phase_ = bootToMonitor_ ? Phase::RomWaiting : Phase::Firmware;
    return bootToMonitor_ ? Action::None : Action::StartFirmware;
}

BootMonitor::Action BootMonitor::hostCommand(std::uint8_t command, std::uint32_t contextWord0)
{
    if (faults_.ignores(command))
        return Action::None;
    if (usb_ && (command == H2P_USB_ENTER || command == H2P_USB_CALIB))
        return usbCommand(command);
    // The USB monitor hears the host without the serial debug host's CFG bits.
    const bool hostHeard = usb_ || ((cfg_ & CFG_HOST_ENABLE) && !(cfg_ & CFG_HOST_DISABLE_BITS));
    if (command == H2P_ENTER_MONITOR && phase_ == Phase::RomWaiting && hostHeard) {
        phase_ = Phase::Monitor;
        return Action::EnterMonitor;
    }
    if (command == H2P_EXECUTE && phase_ == Phase::Monitor && contextWord0 == CONTEXT_EXECUTE) {
        phase_ = Phase::Executing;
        return Action::ExecuteContext;
    }
    return Action::None;
}

BootMonitor::Action BootMonitor::usbCommand(std::uint8_t command)
{
    const bool inRom = phase_ == Phase::RomWaiting || phase_ == Phase::Monitor;
    // In ROM, or for calibration, the command is taken in place; ENTER from Monitor drops back to
    // RomWaiting.
    if (command == H2P_USB_CALIB || inRom) {
        if (command == H2P_USB_ENTER)
            phase_ = Phase::RomWaiting;
        return Action::UsbCommandTaken;
    }
    // An ENTER while firmware runs or a context executes restarts the chip into the USB monitor
    // with H2P cleared.
    phase_ = Phase::RomWaiting;
    h2p_ = 0;
    return Action::RestartToUsbMonitor;
}

} // namespace vsim
