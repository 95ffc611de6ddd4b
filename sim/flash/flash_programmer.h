#pragma once
// The RAM-resident flash programmer as the simulated chip runs it: it publishes its
// mailbox (the flash access record with two command slots and two RAM buffers),
// takes a command when the host writes the slot's command word, runs it on its own
// worker thread so the line keeps flowing while the flash works, and reports each
// command with the slot's done or failed event. Host input never crashes it: a
// command whose parameters make no sense fails with the slot's failure event.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/flash/flash_faults.h"
#include "sim/flash/nor_flash.h"
#include "sim/flash/programmer_layout.h"
#include "sim/sim_module.h"
#include "sim/target_memory.h"

namespace vsim {

class FlashCommands;
class GpsImageReceiver;

class FlashProgrammer {
public:
    // The memory and the flash must outlive the programmer.
    FlashProgrammer(TargetMemory& memory, NorFlash& flash, EventSink events, ProgrammerFaults faults = {});
    ~FlashProgrammer(); // stops and joins its worker thread; a running command ends without its event
    FlashProgrammer(const FlashProgrammer&) = delete;
    FlashProgrammer& operator=(const FlashProgrammer&) = delete;

    // Publishes the 60-byte flash access record with its two RAM buffers through the
    // flash access slot (0xA4) of the map table (creating a map table in SRAM and
    // storing its address at 0x01C0027C when none is there), then sends 0xF0 (or
    // 0xCE, or nothing, by the start fault). Call once.
    void start();

    // The core calls this after every host write into RAM (physical address, size),
    // without holding a lock of the memory: taking an image-program command resets
    // the progress word before the host can poll it. A command is taken when its
    // slot's command word (record + 4 or record + 24) is written.
    void notifyWrite(std::uint32_t physicalAddress, std::size_t size);

    std::vector<ProgrammerLogEntry> log() const;
    bool isRunning() const;   // started normally and not shut down
    bool isShutDown() const;  // after FPC_CMD_SHUTDOWN the module goes silent
    void setFaults(const ProgrammerFaults& faults);

    // Where the record is, as published in the map table (kseg1).
    static std::uint32_t recordAddress();

private:
    struct Taken {
        int slot;
        FPC_COMMAND_DATA_T command;
        bool injectedFailure;
    };

    bool publishRecord();
    void take(int slot);
    void workerLoop();
    bool execute(const Taken& taken);
    void sendEvent(int slot, std::uint32_t id);
    void appendLog(const ProgrammerLogEntry& entry);

    TargetMemory& memory_;
    NorFlash& flash_;
    const EventSink events_;
    std::unique_ptr<FlashCommands> flashCommands_;
    std::unique_ptr<GpsImageReceiver> gpsReceiver_;

    mutable std::mutex mutex_; // guards everything below
    std::condition_variable wake_;
    ProgrammerFaults faults_;
    int commandsSinceFaults_ = 0;
    std::deque<Taken> queue_;
    std::vector<ProgrammerLogEntry> log_;
    bool started_ = false;
    bool stopping_ = false;

    std::atomic<bool> running_{false};
    std::atomic<bool> shutDown_{false};
    std::thread worker_;
};

} // namespace vsim
