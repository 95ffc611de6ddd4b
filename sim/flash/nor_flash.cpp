/*
 * Keeps the flash cells in one byte vector behind a mutex and applies NOR rules to it: erase
 * rounds the range out to whole sectors and fills it with 0xFF, and program ANDs the data in page
 * by page, applying the stuck bits and transient failures from the fault settings. Each erase or
 * program changes the cells under the lock, then releases it and spends the data-sheet time
 * through the pacer, so reads and inspection are not held up by the wait.
 */
#include "sim/flash/nor_flash.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vsim {

bool NorFlash::isValidSize(std::uint32_t size)
{
    return size != 0 && size % SECTOR_SIZE == 0 && size <= MAX_SIZE;
}

NorFlash::NorFlash(std::uint32_t size, FlashTiming timing, FlashFaults faults)
    : size_(size), timing_(timing), faults_(std::move(faults))
{
    if (!isValidSize(size))
        throw std::invalid_argument("flash size must be a non-zero multiple of 4 KiB, at most 16 MiB");
    cells_.assign(size, 0xFF);
}

std::uint32_t NorFlash::size() const { return size_; }

const FlashTiming& NorFlash::timing() const { return timing_; }

bool NorFlash::inRange(std::uint32_t offset, std::uint32_t n) const
{
    // Offset is checked first so that size_ - offset cannot wrap; with size 0x1000, offset 0xF00
    // and n 0x200 the range fails because 0x200 exceeds the 0x100 left.
    return offset <= size_ && n <= size_ - offset;
}

void NorFlash::read(std::uint32_t offset, void* out, std::uint32_t n) const
{
    auto* dst = static_cast<std::uint8_t*>(out);
    std::lock_guard lock(mutex_);
    // The modulo never divides by zero because the constructor rejects size 0; a read running past
    // the end continues from offset 0.
    std::uint32_t at = offset % size_;
    while (n > 0) {
        const std::uint32_t run = std::min(n, size_ - at);
        std::memcpy(dst, cells_.data() + at, run);
        dst += run;
        n -= run;
        at = 0;
    }
}

bool NorFlash::erase(std::uint32_t offset, std::uint32_t n)
{
    if (!inRange(offset, n))
        return false;
    if (n == 0)
        return true;
    const std::uint32_t first = offset - offset % SECTOR_SIZE;
    // Rounded up in 64 bits so that offset + n near 16 MiB cannot overflow; offset 0x1800 with n
    // 0x100 gives first 0x1000 and end 0x2000, which is one sector.
    const std::uint32_t end = std::min<std::uint64_t>(size_, (std::uint64_t(offset) + n + SECTOR_SIZE - 1) / SECTOR_SIZE * SECTOR_SIZE);
    double slowdown;
    {
        std::lock_guard lock(mutex_);
        std::fill(cells_.begin() + first, cells_.begin() + end, 0xFF);
        slowdown = faults_.eraseSlowdown;
    }
    // A negative slowdown counts as zero time.
    pacer_.spend(timing_.eraseDurationMs(first, end - first) * std::max(slowdown, 0.0));
    return true;
}

void NorFlash::spendChecking(std::uint64_t bytes)
{
    pacer_.spend(timing_.checkDurationMs(bytes));
}

bool NorFlash::program(std::uint32_t offset, const void* data, std::uint32_t n)
{
    if (!inRange(offset, n))
        return false;
    const auto* src = static_cast<const std::uint8_t*>(data);
    std::uint32_t pages = 0;
    {
        std::lock_guard lock(mutex_);
        std::uint32_t at = offset;
        const std::uint32_t end = offset + n;
        while (at < end) {
            const std::uint32_t pageEnd = std::min(end, (at / PAGE_SIZE + 1) * PAGE_SIZE);
            ++pages;
            // A pending transient failure uses up one whole page: the page is counted and timed,
            // its bytes stay unchanged, and the call still returns true.
            if (faults_.transientProgramFailures > 0) {
                --faults_.transientProgramFailures;
            } else {
                // Bits set in the stuck mask keep their current value, so a cell at 0xFF
                // programmed with 0x00 under mask 0x01 ends as 0x01.
                for (std::uint32_t i = at; i < pageEnd; ++i)
                    cells_[i] &= std::uint8_t(src[i - offset] | stuckMask(i));
            }
            at = pageEnd;
        }
    }
    // Offset 0xF0 with n 0x20 spans two pages and costs two page times.
    pacer_.spend(pages * timing_.pageProgram256Ms);
    return true;
}

std::uint8_t NorFlash::stuckMask(std::uint32_t offset) const
{
    std::uint8_t mask = 0;
    for (const auto& [at, bits] : faults_.stuckBits)
        if (at == offset)
            mask |= bits;
    return mask;
}

void NorFlash::setRaw(std::uint32_t offset, const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard lock(mutex_);
    if (offset >= size_)
        return;
    const std::size_t n = std::min<std::size_t>(bytes.size(), size_ - offset);
    std::copy_n(bytes.begin(), n, cells_.begin() + offset);
}

std::vector<std::uint8_t> NorFlash::contents() const
{
    std::lock_guard lock(mutex_);
    return cells_;
}

void NorFlash::setFaults(const FlashFaults& faults)
{
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

FlashFaults NorFlash::faults() const
{
    std::lock_guard lock(mutex_);
    return faults_;
}

void NorFlash::beginSeries() { pacer_.beginSeries(); }

void NorFlash::suspendDelays(bool suspended) { pacer_.setSuspended(suspended); }

} // namespace vsim
