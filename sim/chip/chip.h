#pragma once
// One simulated baseband chip: its bus (memories and register map), the debug host
// that answers the host's frames, the boot ROM monitor, the running firmware and,
// once a valid ram-run image is executed, the flash programmer.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/chip/boot_monitor.h"
#include "sim/chip/chip_memory.h"
#include "sim/chip/debug_host.h"
#include "sim/chip/firmware_records.h"
#include "sim/faults/fault_rule.h"
#include "sim/sim_module.h"

namespace vsim {

class FlashProgrammer;
class NorFlash;

struct ChipConfig {
    FirmwareIdentity firmware;
    std::uint32_t link = RAMRUN_LINK_HOST; // the link the ram-run image must have been built for
    unsigned char frameStartByte = 0xAD;
    bool debugHostServer = false; // reached through a debug-host server (TCP) rather than a line
    // Over USB: the chip restarted, its device leaves the bus and comes back. Null on serial.
    std::function<void()> onUsbRestart;
};

class Chip : public ChipBus {
public:
    // `send` takes whole frames for the host; the flash must outlive the chip.
    Chip(ChipConfig config, NorFlash& flash, HostLink::Reply send);
    ~Chip() override;
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    // Power on: the boot ROM leaves its boot sector record, the firmware boots.
    void powerOn();
    // One request frame from the host (the receive thread).
    void handleFrame(const std::vector<unsigned char>& frame);
    // A new host connected to the server in front of the chip.
    void newHost();

    ModuleState state() const;
    std::vector<ProgrammerLogEntry> programmerLog() const;
    void setFaults(const MonitorFaults& monitor, const ProgrammerFaults& programmer);

    // ChipBus
    bool busRead(std::uint32_t address, void* out, std::size_t size) override;
    void busWrite(std::uint32_t address, const void* data, std::size_t size) override;
    bool internalRead(std::uint32_t reg, std::uint8_t& value) override;
    void internalWrite(std::uint32_t reg, std::uint8_t value) override;

private:
    struct Register {
        std::uint32_t value;
        bool writable;
    };
    // The register holding [physical, physical + size), or null.
    Register* registerAt(std::uint32_t physical, std::size_t size);
    void stopProcessor();
    void bootFirmware();
    void executeContext();

    const ChipConfig config_;
    NorFlash& flash_;
    ChipMemory memory_;
    const std::unique_ptr<HostLink> host_;

    mutable std::mutex mutex_; // one request at a time; guards everything below
    BootMonitor monitor_;
    std::map<std::uint32_t, Register> registers_;
    std::unique_ptr<FlashProgrammer> programmer_;
    std::vector<ProgrammerLogEntry> earlierLog_; // of programmers stopped by a restart
    ProgrammerFaults programmerFaults_;
};

} // namespace vsim
