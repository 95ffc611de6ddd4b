// How closely the simulated flash programmer keeps to its own timing model in
// realistic mode: erase-and-program commands posted the way a host posts them
// (two slots, the next chunk written while the previous command runs), without a
// wire, and one GPS receiver program run. Prints the model's duration, the time
// measured and their ratio; a host benchmark may take the model as its lower bound.
//
// Usage: sim_flash_bench [chunks of 64 KiB, default 8]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "link/memory_access.h"
#include "sim/flash/flash_programmer.h"
#include "sim/flash/nor_flash.h"
#include "sim/flash/plain_target_memory.h"

using namespace vsim;

namespace {

// Blocking queue of event ids filled by the programmer's sink. next waits for the oldest id and
// removes it. main only counts events and never looks at their ids.
class Events {
public:
    EventSink sink()
    {
        // The sink captures this, so the queue must outlive the programmer. events is declared
        // before programmer and is therefore destroyed after it.
        return [this](std::uint32_t id) {
            std::lock_guard lock(mutex_);
            queue_.push_back(id);
            arrived_.notify_all();
        };
    }
    std::uint32_t next()
    {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [this] { return !queue_.empty(); });
        const std::uint32_t id = queue_.front();
        queue_.pop_front();
        return id;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::uint32_t> queue_;
};

struct Host {
    PlainTargetMemory& memory;
    FlashProgrammer& programmer;

    void write(std::uint32_t address, const void* data, std::size_t size)
    {
        memory.write(address, data, size);
        programmer.notifyWrite(PhysicalAddress(address), size);
    }
    // The four parameter words go at the record's offset 4 first. The command word at offset 0 is
    // written and notified last, so its parameters are already in memory when it is seen.
    void post(int slot, const FPC_COMMAND_DATA_T& c)
    {
        const std::uint32_t at = FlashProgrammer::recordAddress() + FPC_RECORD_SLOT_OFFSET[slot];
        unsigned char words[16];
        StoreLe32(words, c.flashOffset);
        StoreLe32(words + 4, c.ramAddress);
        StoreLe32(words + 8, c.size);
        StoreLe32(words + 12, c.mask);
        write(at + 4, words, sizeof words);
        unsigned char code[4];
        StoreLe32(code, c.command);
        write(at, code, sizeof code);
    }
};

double MsSince(std::chrono::steady_clock::time_point began)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
}

void Report(const char* what, double modelMs, double measuredMs)
{
    std::printf("%-40s model %9.1f ms  measured %9.1f ms  ratio %.4f\n", what, modelMs, measuredMs, measuredMs / modelMs);
}

} // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument gives 0 from atoi and is raised to 1.
    const int chunks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const FlashTiming timing = FlashTiming::realistic();
    std::printf("figures: sector erase %.1f ms, block erase %.1f ms, page program %.2f ms\n", timing.sectorErase4kMs,
                timing.blockErase64kMs, timing.pageProgram256Ms);

    PlainTargetMemory memory;
    NorFlash flash(0x400000, timing);
    Events events;
    FlashProgrammer programmer(memory, flash, events.sink());
    programmer.start();
    // The event raised after start is consumed before any command is posted, so it is not mistaken
    // for a command's completion.
    events.next();
    Host host{memory, programmer};

    const std::vector<unsigned char> data(0x10000, 0x5A);
    for (const std::uint32_t mask : {0xFFFFu, 0x00FFu}) {
        double modelMs = 0;
        const auto began = std::chrono::steady_clock::now();
        for (int i = 0; i < chunks; ++i) {
            // Slots alternate 0, 1, 0 and so on. Chunk i is copied into its slot's buffer while
            // command i - 1 still runs, and only then does the host wait for one event before
            // posting. For 8 chunks that is 7 waits here plus 1 after the loop, one per command.
            const int slot = i % 2;
            const std::uint32_t buffer = Kseg1Address(PROGRAMMER_BUFFER_ADDRESS[slot]);
            host.write(buffer, data.data(), data.size());
            if (i > 0)
                events.next();
            host.post(slot, {FPC_CMD_ERASE_PROGRAM, std::uint32_t(i) * 0x10000, buffer, 0x10000, mask});
            modelMs += timing.eraseProgramDurationMs(std::uint32_t(i) * 0x10000, 0x10000, mask);
        }
        events.next();
        char what[64];
        std::snprintf(what, sizeof what, "%d x 64 KiB erase-program, mask 0x%04X", chunks, mask);
        Report(what, modelMs, MsSince(began));
    }

    // A 16-byte initial record is sent first, then 0x40000 / 0x10000 = 4 data chunks, each waited
    // for. Only the final program command is timed against the model.
    const std::uint32_t imageSize = 0x40000;
    const std::uint32_t buffer = Kseg1Address(PROGRAMMER_BUFFER_ADDRESS[0]);
    unsigned char initial[16];
    StoreLe32(initial, 1);
    StoreLe32(initial + 4, imageSize);
    StoreLe32(initial + 8, 1);
    StoreLe32(initial + 12, 0xFFFF);
    host.write(buffer, initial, sizeof initial);
    host.post(0, {FPC_CMD_IMAGE_INITIAL, 0, buffer, 16});
    events.next();
    for (std::uint32_t at = 0; at < imageSize; at += 0x10000) {
        host.write(buffer, data.data(), data.size());
        host.post(0, {FPC_CMD_IMAGE_DATA, 0, buffer, 0x10000});
        events.next();
    }
    const auto began = std::chrono::steady_clock::now();
    host.post(0, {FPC_CMD_IMAGE_PROGRAM, 0, buffer, 4});
    events.next();
    Report("GPS receiver program, 256 KiB image", timing.gpsProgramDurationMs(imageSize), MsSince(began));
    return 0;
}
