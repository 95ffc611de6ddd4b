#pragma once
// A serial NOR flash: erase sets bytes to 0xFF, programming can only clear bits.
// Erase works on whole 4 KiB sectors (64 KiB blocks where the range covers an
// aligned one) and programming on 256-byte pages; both take their data-sheet time
// (FlashTiming) in the calling thread. Thread-safe.

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/flash/flash_faults.h"
#include "sim/flash/flash_timing.h"
#include "sim/flash/pacer.h"

namespace vsim {

class NorFlash {
public:
    static constexpr std::uint32_t SECTOR_SIZE = 0x1000;
    static constexpr std::uint32_t BLOCK_SIZE = 0x10000;
    static constexpr std::uint32_t PAGE_SIZE = 0x100;
    static constexpr std::uint32_t MAX_SIZE = 0x1000000; // the chip's 16 MiB flash window

    // A size the flash can have: a non-zero multiple of the sector size, at most MAX_SIZE.
    static bool isValidSize(std::uint32_t size);

    // Starts erased. Throws std::invalid_argument for a size that isValidSize rejects.
    NorFlash(std::uint32_t size, FlashTiming timing, FlashFaults faults = {});

    std::uint32_t size() const;
    const FlashTiming& timing() const;

    // Offsets wrap modulo size: the flash repeats itself beyond its end in the window.
    void read(std::uint32_t offset, void* out, std::uint32_t n) const;
    // Spends the time of a check that reads and sums `bytes` of the flash.
    void spendChecking(std::uint64_t bytes);
    // Erases every sector that [offset, offset + n) touches. False, and nothing
    // erased, when the range leaves the flash.
    bool erase(std::uint32_t offset, std::uint32_t n);
    // ANDs the data into the flash, page by page. False, and nothing programmed,
    // when the range leaves the flash.
    bool program(std::uint32_t offset, const void* data, std::uint32_t n);

    // Inspection and loading, without NOR rules or delays. Bytes beyond the end are dropped.
    void setRaw(std::uint32_t offset, const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> contents() const;

    void setFaults(const FlashFaults& faults);
    FlashFaults faults() const;
    // The operations from here on run back to back (one programmer command), so
    // their total is the sum of their data-sheet times.
    void beginSeries();
    // Suspends the data-sheet delays (a waiting erase or program returns at once);
    // the programmer uses it to stop its worker without waiting for the flash.
    void suspendDelays(bool suspended);

private:
    bool inRange(std::uint32_t offset, std::uint32_t n) const;
    std::uint8_t stuckMask(std::uint32_t offset) const; // caller holds mutex_

    const std::uint32_t size_;
    const FlashTiming timing_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> cells_;
    FlashFaults faults_;
    Pacer pacer_;
};

} // namespace vsim
