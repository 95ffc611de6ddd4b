#pragma once
// The debug host's control registers and the boot ROM's host monitor, as one state
// machine. The host-mode entry works only in its documented order:
//
//   1. boot break: write32 0x01A0008C = 0x130, and reset-cause bits 17 and 19 set;
//      both are latched when the processor is stopped, so they must come first
//   2. CTRL_SET 1 stops the processor, CTRL_CLR 2 restarts it: with the latched
//      boot break and reset-cause bits it stays in the boot ROM, otherwise the
//      firmware boots; every restart puts CFG back to its reset value 0x03
//   3. CFG update after the restart (bit 7 set, bits 0 and 1 clear): the ROM can
//      hear the host now
//   4. H2P 0xFD: the ROM enters its host monitor (event 0xFF000001)
//   5. in the monitor, context word 0 = 0xFF and H2P 0xFF: the ROM takes the boot host
//      execution context (event 0xFF000004) and the processor leaves the ROM
//
// Over USB the host cannot stop the processor: H2P 0xEE makes the running chip
// restart into the boot ROM's USB monitor (its device leaves the bus and comes
// back), and in the ROM 0xEE is answered with event 0xFF000002, as is 0xED (the
// calibration entry) anywhere. 0xFD then enters the host monitor without a CFG
// update.
//
// A status byte sent out of order, or one the ROM does not know, goes unanswered.

#include <cstdint>

#include "sim/faults/fault_rule.h"

namespace vsim {

class BootMonitor {
public:
    enum class Phase {
        Firmware,    // the processor runs the firmware in flash
        HeldInReset, // CTRL_SET 1: stopped, boot inputs latched
        RomWaiting,  // restarted into the boot ROM, waiting for the host's 0xFD
        Monitor,     // in the host monitor
        Executing,   // left the monitor for code in RAM
    };
    enum class Action {
        None,
        StopProcessor,  // whatever ran (firmware, programmer) stops
        StartFirmware,  // restarted normally: the firmware boots
        EnterMonitor,   // send event 0xFF000001
        ExecuteContext, // send event 0xFF000004 and run the code in RAM
        RestartToUsbMonitor, // whatever ran stops; the USB device re-enumerates
        UsbCommandTaken,     // send event 0xFF000002
    };

    static constexpr std::uint8_t CFG_RESET_VALUE = 0x03;

    Phase phase() const { return phase_; }
    void setFaults(const MonitorFaults& faults) { faults_ = faults; }
    // The host reaches the chip over USB, not the serial debug host.
    void setUsbLink(bool usb) { usb_ = usb; }

    // A write to the boot break register.
    void bootBreakWritten(std::uint32_t value);
    // False for debug host registers that do not exist.
    bool readInternal(std::uint32_t reg, std::uint8_t& value) const;
    // resetCause: the reset-cause register now; contextWord0: word 0 of the boot host
    // execution context now. Returns what the chip has to do.
    Action writeInternal(std::uint32_t reg, std::uint8_t value, std::uint32_t resetCause, std::uint32_t contextWord0);

private:
    Action control(bool set, std::uint8_t bits, std::uint32_t resetCause);
    Action hostCommand(std::uint8_t command, std::uint32_t contextWord0);
    Action usbCommand(std::uint8_t command);

    Phase phase_ = Phase::Firmware;
    MonitorFaults faults_;
    std::uint8_t ctrl_ = 0;
    std::uint8_t cfg_ = CFG_RESET_VALUE;
    std::uint8_t h2p_ = 0;
    std::uint8_t p2h_ = 0;
    bool bootBreak_ = false;     // armed by the boot break register
    bool bootToMonitor_ = false; // latched when the processor was stopped
    bool usb_ = false;
};

} // namespace vsim
