/*
 * Runs the simulated programmer's mailbox. start publishes the flash access record, links it from
 * the map table and starts a worker thread. notifyWrite takes a command whenever a host write
 * touches a slot's command word, then logs and queues it. The worker pops commands in order, runs
 * them through FlashCommands or GpsImageReceiver, and sends the slot's done or failed event. One
 * mutex guards the queue, log, faults and stop flag, while running_ and shutDown_ are atomics read
 * without it.
 */
#include "sim/flash/flash_programmer.h"

#include "link/memory_access.h"
#include "sim/flash/flash_commands.h"
#include "sim/flash/gps_image_receiver.h"

namespace vsim {

namespace {

// Physical bounds, end exclusive, of the SRAM and PSRAM regions where a map table left by running
// software is accepted.
constexpr std::uint32_t SRAM_BASE = 0x01C00000;
constexpr std::uint32_t SRAM_END = 0x01C10000;
constexpr std::uint32_t PSRAM_BASE = 0x02000000;
constexpr std::uint32_t PSRAM_END = 0x02800000;

// A map table the running software left behind: a kseg0/kseg1 pointer into SRAM or
// PSRAM with room for the whole table.
bool IsMapTableAddress(std::uint32_t address)
{
    // The top three bits give the MIPS segment: 4 is kseg0 and 5 is kseg1. Any other pointer,
    // including zero, is rejected.
    const std::uint32_t segment = address >> 29;
    if (segment != 4 && segment != 5)
        return false;
    const std::uint32_t physical = PhysicalAddress(address);
    const auto inside = [physical](std::uint32_t base, std::uint32_t end) {
        // The whole table must fit before end, not only its first byte.
        return physical >= base && physical <= end - MAP_TABLE_SIZE;
    };
    return inside(SRAM_BASE, SRAM_END) || inside(PSRAM_BASE, PSRAM_END);
}

bool WriteWord(TargetMemory& memory, std::uint32_t address, std::uint32_t value)
{
    unsigned char word[4];
    StoreLe32(word, value);
    return memory.write(address, word, sizeof word);
}

bool Overlaps(std::uint32_t address, std::size_t size, std::uint32_t start, std::uint32_t length)
{
    // The intervals are half-open and compared in 64 bits so address + size cannot wrap. A
    // zero-size write overlaps nothing.
    return size > 0 && address < std::uint64_t(start) + length && start < std::uint64_t(address) + size;
}

ProgrammerLogEntry EventEntry(int slot, std::uint32_t id)
{
    ProgrammerLogEntry entry{ProgrammerLogEntry::Event};
    entry.slot = slot;
    entry.code = id;
    return entry;
}

} // namespace

FlashProgrammer::FlashProgrammer(TargetMemory& memory, NorFlash& flash, EventSink events, ProgrammerFaults faults)
    : memory_(memory),
      flash_(flash),
      events_(std::move(events)),
      flashCommands_(std::make_unique<FlashCommands>(memory, flash)),
      gpsReceiver_(std::make_unique<GpsImageReceiver>(memory, flash.timing())),
      faults_(faults)
{
}

FlashProgrammer::~FlashProgrammer()
{
    {
        // stopping_ is set under the lock so that a worker waiting on wake_ sees it. Delays are
        // suspended before the join. Flash delays are switched back on afterwards because the
        // flash outlives the programmer.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    running_ = false;
    flash_.suspendDelays(true);
    gpsReceiver_->suspendDelays(true);
    if (worker_.joinable())
        worker_.join();
    flash_.suspendDelays(false);
}

std::uint32_t FlashProgrammer::recordAddress() { return Kseg1Address(PROGRAMMER_RECORD_ADDRESS); }

void FlashProgrammer::start()
{
    ProgrammerFaults::Start startFault;
    {
        std::lock_guard lock(mutex_);
        // A second call returns at once, so the record is published and the worker started at most
        // once.
        if (started_)
            return;
        started_ = true;
        startFault = faults_.start;
    }
    if (startFault == ProgrammerFaults::Start::Silent)
        return;
    // A record that cannot be published sends the same start-failed event as the Fail fault. No
    // worker starts, and running_ stays false, so notifyWrite keeps ignoring writes.
    if (startFault == ProgrammerFaults::Start::Fail || !publishRecord()) {
        sendEvent(-1, FPC_EVENT_START_FAILED);
        return;
    }
    // The worker exists before running_ is set, so notifyWrite never queues for a missing worker.
    worker_ = std::thread([this] { workerLoop(); });
    running_ = true;
    sendEvent(-1, FPC_EVENT_STARTED);
}

bool FlashProgrammer::publishRecord()
{
    unsigned char record[FPC_RECORD_SIZE] = {};
    StoreLe32(record + FPC_RECORD_MARKER_OFFSET, FPC_RECORD_MARKER);
    for (int slot = 0; slot < 2; ++slot)
        StoreLe32(record + FPC_RECORD_BUFFER_OFFSET[slot], Kseg1Address(PROGRAMMER_BUFFER_ADDRESS[slot]));
    StoreLe32(record + FPC_RECORD_BUFFER_SIZE_OFFSET, PROGRAMMER_BUFFER_SIZE);
    if (!memory_.write(PROGRAMMER_RECORD_ADDRESS, record, sizeof record))
        return false;

    unsigned char pointer[4] = {};
    std::uint32_t table = 0;
    // A failed read leaves table at zero, which IsMapTableAddress rejects, so a fresh table is
    // built.
    if (memory_.read(MAP_TABLE_POINTER_ADDRESS, pointer, sizeof pointer))
        table = LoadLe32(pointer);
    if (!IsMapTableAddress(table)) {
        const std::vector<unsigned char> empty(MAP_TABLE_SIZE, 0);
        table = Kseg1Address(PROGRAMMER_MAP_TABLE_ADDRESS);
        // The new table is zero-filled before the pointer to it is stored.
        if (!memory_.write(PROGRAMMER_MAP_TABLE_ADDRESS, empty.data(), empty.size()) ||
            !WriteWord(memory_, MAP_TABLE_POINTER_ADDRESS, table))
            return false;
    }
    return WriteWord(memory_, table + MAP_FLASH_ACCESS_SLOT, recordAddress());
}

void FlashProgrammer::notifyWrite(std::uint32_t physicalAddress, std::size_t size)
{
    // Writes before a normal start or after shutdown are ignored.
    if (!running_)
        return;
    const std::uint32_t address = PhysicalAddress(physicalAddress);
    // A single write covering both command words takes both slots, slot 0 first.
    for (int slot = 0; slot < 2; ++slot)
        if (Overlaps(address, size, PROGRAMMER_RECORD_ADDRESS + FPC_RECORD_SLOT_OFFSET[slot], 4))
            take(slot);
}

void FlashProgrammer::take(int slot)
{
    unsigned char raw[FPC_RECORD_SLOT_SIZE];
    if (!memory_.read(PROGRAMMER_RECORD_ADDRESS + FPC_RECORD_SLOT_OFFSET[slot], raw, sizeof raw))
        return;
    Taken taken{slot, {LoadLe32(raw), LoadLe32(raw + 4), LoadLe32(raw + 8), LoadLe32(raw + 12), LoadLe32(raw + 16)},
                false};
    // prepare runs here on the writer's thread, before queuing, so the progress word is reset
    // before the host can poll it. This happens even if the command is then dropped because the
    // programmer is stopping.
    if (GpsImageReceiver::handles(taken.command.command))
        gpsReceiver_->prepare(slot, taken.command);

    ProgrammerLogEntry entry{ProgrammerLogEntry::Command};
    entry.slot = slot;
    entry.code = taken.command.command;
    entry.flashOffset = taken.command.flashOffset;
    entry.ramAddress = taken.command.ramAddress;
    entry.size = taken.command.size;
    entry.mask = taken.command.mask;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || shutDown_)
            return;
        // The counter counts commands taken since the last setFaults. With failCommandNumber 3,
        // the third one is marked to fail. Zero never matches because the counter is at least 1
        // here.
        taken.injectedFailure = ++commandsSinceFaults_ == faults_.failCommandNumber;
        log_.push_back(entry);
        queue_.push_back(taken);
    }
    wake_.notify_all();
}

void FlashProgrammer::workerLoop()
{
    for (;;) {
        Taken taken;
        {
            std::unique_lock lock(mutex_);
            // Stopping wins over queued work, so commands still queued at destruction are dropped
            // without events.
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            taken = queue_.front();
            queue_.pop_front();
        }
        // An injected failure skips execution entirely, so nothing is done and only the failure
        // event is sent.
        const bool ok = !taken.injectedFailure && execute(taken);
        {
            std::lock_guard lock(mutex_);
            // This is checked again after the command because the destructor may have started
            // while it ran. In that case no event is sent.
            if (stopping_)
                return;
        }
        const bool shuttingDown = ok && taken.command.command == FPC_CMD_SHUTDOWN;
        // Only a successful shutdown shuts down. Later commands are cleared and running_ turns
        // false before the done event goes out.
        if (shuttingDown) {
            // Silent from here on: whoever sees the done event finds the module shut down.
            std::lock_guard lock(mutex_);
            shutDown_ = true;
            running_ = false;
            queue_.clear();
        }
        sendEvent(taken.slot, ok ? FPC_EVENT_DONE[taken.slot] : FPC_EVENT_FAILED[taken.slot]);
        if (shuttingDown)
            return;
    }
}

bool FlashProgrammer::execute(const Taken& taken)
{
    const std::uint32_t code = taken.command.command;
    // End and shutdown do nothing here and succeed; workerLoop applies the shutdown.
    if (code == FPC_CMD_END || code == FPC_CMD_SHUTDOWN)
        return true;
    if (FlashCommands::handles(code)) {
        flash_.beginSeries();
        return flashCommands_->run(taken.slot, taken.command);
    }
    if (GpsImageReceiver::handles(code))
        return gpsReceiver_->run(taken.slot, taken.command);
    return false;
}

void FlashProgrammer::sendEvent(int slot, std::uint32_t id)
{
    appendLog(EventEntry(slot, id));
    // The event is logged even without a sink, and the sink is called without holding the mutex.
    if (events_)
        events_(id);
}

void FlashProgrammer::appendLog(const ProgrammerLogEntry& entry)
{
    std::lock_guard lock(mutex_);
    log_.push_back(entry);
}

std::vector<ProgrammerLogEntry> FlashProgrammer::log() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

bool FlashProgrammer::isRunning() const { return running_; }

bool FlashProgrammer::isShutDown() const { return shutDown_; }

void FlashProgrammer::setFaults(const ProgrammerFaults& faults)
{
    std::lock_guard lock(mutex_);
    faults_ = faults;
    // Resetting the counter makes failCommandNumber count only commands taken after this call.
    commandsSinceFaults_ = 0;
}

} // namespace vsim
