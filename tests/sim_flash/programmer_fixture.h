#pragma once
// A host's view of the flash programmer without a wire: target RAM of our own, the
// mailbox written the way a host writes it (words 1..4, then the command word), and
// the events the programmer sends.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "link/memory_access.h"
#include "sim/flash/flash_programmer.h"
#include "sim/flash/nor_flash.h"
#include "sim/flash/programmer_layout.h"
#include "sim/target_memory.h"

namespace vsim::test {

// SRAM and PSRAM behind every segment alias; PSRAM in lazily allocated 64 KiB pages.
class TestMemory : public TargetMemory {
public:
    bool read(std::uint32_t address, void* out, std::size_t size) override
    {
        std::lock_guard lock(mutex_);
        auto* dst = static_cast<unsigned char*>(out);
        for (std::size_t i = 0; i < size; ++i) {
            unsigned char* cell = locate(PhysicalAddress(address + std::uint32_t(i)));
            if (!cell)
                return false;
            dst[i] = *cell;
        }
        return true;
    }

    bool write(std::uint32_t address, const void* data, std::size_t size) override
    {
        std::lock_guard lock(mutex_);
        const auto* src = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            unsigned char* cell = locate(PhysicalAddress(address + std::uint32_t(i)));
            if (!cell)
                return false;
            *cell = src[i];
        }
        return true;
    }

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

private:
    static constexpr std::uint32_t SRAM = 0x01C00000, SRAM_SIZE = 0x10000;
    static constexpr std::uint32_t PSRAM = 0x02000000, PSRAM_SIZE = 0x800000, PAGE = 0x10000;

    unsigned char* locate(std::uint32_t physical)
    {
        if (physical >= SRAM && physical < SRAM + SRAM_SIZE)
            return &sram_[physical - SRAM];
        if (physical >= PSRAM && physical < PSRAM + PSRAM_SIZE) {
            auto& page = psram_[(physical - PSRAM) / PAGE];
            if (page.empty())
                page.assign(PAGE, 0);
            return &page[(physical - PSRAM) % PAGE];
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::vector<unsigned char> sram_ = std::vector<unsigned char>(SRAM_SIZE, 0);
    std::map<std::uint32_t, std::vector<unsigned char>> psram_;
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
    void post(int slot, FpcCommand command)
    {
        const std::uint32_t slotAddress = FlashProgrammer::recordAddress() + FPC_RECORD_SLOT_OFFSET[slot];
        unsigned char words[16];
        StoreLe32(words, command.flashOffset);
        StoreLe32(words + 4, command.ramAddress);
        StoreLe32(words + 8, command.size);
        StoreLe32(words + 12, command.mask);
        ASSERT_TRUE(memory.write(slotAddress + 4, words, sizeof words));
        programmer->notifyWrite(PhysicalAddress(slotAddress + 4), sizeof words);
        memory.setWord(slotAddress, command.code);
        programmer->notifyWrite(PhysicalAddress(slotAddress), 4);
    }

    // Posts and returns the event that answers it.
    std::optional<std::uint32_t> run(int slot, FpcCommand command)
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
