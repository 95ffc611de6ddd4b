/*
 * Maps physical addresses onto a lazily filled SRAM vector and onto PSRAM pages keyed by page
 * index. Read and write both go through forEachRun, which resolves each run of contiguous backing
 * while holding one lock.
 */
#include "sim/flash/plain_target_memory.h"

#include <algorithm>
#include <cstring>

#include "sim/flash/programmer_layout.h"

namespace vsim {

namespace {

constexpr std::uint32_t SRAM_BASE = 0x01C00000, SRAM_SIZE = 0x10000;
constexpr std::uint32_t PSRAM_BASE = 0x02000000, PSRAM_SIZE = 0x800000, PSRAM_PAGE = 0x10000;

} // namespace

unsigned char* PlainTargetMemory::locate(std::uint32_t physical, std::size_t& contiguous)
{
    if (physical >= SRAM_BASE && physical < SRAM_BASE + SRAM_SIZE) {
        if (sram_.empty())
            sram_.assign(SRAM_SIZE, 0);
        contiguous = SRAM_BASE + SRAM_SIZE - physical;
        return &sram_[physical - SRAM_BASE];
    }
    if (physical >= PSRAM_BASE && physical < PSRAM_BASE + PSRAM_SIZE) {
        auto& page = psramPages_[(physical - PSRAM_BASE) / PSRAM_PAGE];
        if (page.empty())
            page.assign(PSRAM_PAGE, 0);
        // For physical 0x0200FFF0, page 0 and offset 0xFFF0 leave 0x10 contiguous bytes, so a
        // longer access continues in the next page.
        const std::uint32_t inPage = (physical - PSRAM_BASE) % PSRAM_PAGE;
        contiguous = PSRAM_PAGE - inPage;
        return &page[inPage];
    }
    return nullptr;
}

// Walks the range in runs of contiguous backing; false, with nothing copied, when a
// part of it is not backed.
template <typename Copy>
bool PlainTargetMemory::forEachRun(std::uint32_t address, std::size_t size, Copy copy)
{
    std::lock_guard lock(mutex_);
    // The first pass only checks that every byte is backed, so a range that ends in unbacked space
    // fails before anything is copied; pages met on the way may still have been allocated.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t done = 0; done < size;) {
            std::size_t contiguous = 0;
            // PhysicalAddress drops the segment bits, so every segment alias reaches the same
            // bytes.
            unsigned char* cells = locate(PhysicalAddress(address + std::uint32_t(done)), contiguous);
            if (!cells)
                return false;
            const std::size_t n = std::min(contiguous, size - done);
            if (pass == 1)
                copy(cells, done, n);
            done += n;
        }
    }
    return true;
}

bool PlainTargetMemory::read(std::uint32_t address, void* out, std::size_t size)
{
    auto* dst = static_cast<unsigned char*>(out);
    return forEachRun(address, size, [dst](unsigned char* cells, std::size_t at, std::size_t n) {
        std::memcpy(dst + at, cells, n);
    });
}

bool PlainTargetMemory::write(std::uint32_t address, const void* data, std::size_t size)
{
    const auto* src = static_cast<const unsigned char*>(data);
    return forEachRun(address, size, [src](unsigned char* cells, std::size_t at, std::size_t n) {
        std::memcpy(cells, src + at, n);
    });
}

} // namespace vsim
