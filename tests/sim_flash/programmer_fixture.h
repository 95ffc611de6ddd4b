#pragma once
// A host's view of the flash programmer without a wire: target RAM of our own, the
// mailbox written the way a host writes it (words 1..4, then the command word), and
// the events the programmer sends.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "link/memory_access.h"
#include "sim/flash/flash_programmer.h"
#include "sim/flash/nor_flash.h"
#include "sim/flash/plain_target_memory.h"
#include "sim/flash/programmer_layout.h"
#include "sim/target_memory.h"

namespace vsim::test {

// Target RAM with the word helpers a host needs.
class TestMemory : public PlainTargetMemory {
public:
    std::uint32_t word(std::uint32_t address)
    {
        unsigned char raw[4] = {};
        EXPECT_TRUE(read(address, raw, 4));
        return LoadLe32(raw);
    }

    void setWord(std::uint32_t address, std::uint32_t value)
    {
        unsigned char raw[4];
        StoreLe32(raw, value);
        ASSERT_TRUE(write(address, raw, 4));
    }
};

class EventQueue {
public:
    EventSink sink()
    {
        return [this](std::uint32_t id) {
            {
                std::lock_guard lock(mutex_);
                events_.push_back(id);
            }
            arrived_.notify_all();
        };
    }

    // The next event, or nothing within the time-out.
    std::optional<std::uint32_t> next(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, timeout, [this] { return !events_.empty(); }))
            return std::nullopt;
        const std::uint32_t id = events_.front();
        events_.pop_front();
        return id;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::uint32_t> events_;
};

constexpr std::uint32_t TEST_FLASH_SIZE = 0x400000;

class ProgrammerTest : public ::testing::Test {
protected:
    explicit ProgrammerTest(FlashTiming timing = FlashTiming::none()) : flash(TEST_FLASH_SIZE, timing) {}

    void startProgrammer(ProgrammerFaults faults = {})
    {
        programmer = std::make_unique<FlashProgrammer>(memory, flash, events.sink(), faults);
        programmer->start();
    }

    // Starts the programmer and takes its start event.
    void SetUp() override
    {
        startProgrammer();
        ASSERT_EQ(events.next(), FPC_EVENT_STARTED);
    }

    static std::uint32_t buffer(int slot) { return Kseg1Address(PROGRAMMER_BUFFER_ADDRESS[slot]); }

    void fillBuffer(int slot, std::uint32_t at, const std::vector<std::uint8_t>& bytes)
    {
        ASSERT_TRUE(memory.write(buffer(slot) + at, bytes.data(), bytes.size()));
        programmer->notifyWrite(PROGRAMMER_BUFFER_ADDRESS[slot] + at, bytes.size());
    }

    // Like a host: words 1..4 in one block, then the command word.
    void post(int slot, FPC_COMMAND_DATA_T command)
    {
        const std::uint32_t slotAddress = FlashProgrammer::recordAddress() + FPC_RECORD_SLOT_OFFSET[slot];
        unsigned char words[16];
        StoreLe32(words, command.flashOffset);
        StoreLe32(words + 4, command.ramAddress);
        StoreLe32(words + 8, command.size);
        StoreLe32(words + 12, command.mask);
        ASSERT_TRUE(memory.write(slotAddress + 4, words, sizeof words));
        programmer->notifyWrite(PhysicalAddress(slotAddress + 4), sizeof words);
        memory.setWord(slotAddress, command.command);
        programmer->notifyWrite(PhysicalAddress(slotAddress), 4);
    }

    // Posts and returns the event that answers it.
    std::optional<std::uint32_t> run(int slot, FPC_COMMAND_DATA_T command)
    {
        post(slot, command);
        return events.next();
    }

    std::vector<std::uint8_t> flashBytes(std::uint32_t offset, std::uint32_t n)
    {
        std::vector<std::uint8_t> out(n);
        flash.read(offset, out.data(), n);
        return out;
    }

    TestMemory memory;
    NorFlash flash;
    EventQueue events;
    std::unique_ptr<FlashProgrammer> programmer;
};

inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = std::uint8_t(seed + i * 7 + (i >> 8));
    return bytes;
}

} // namespace vsim::test
