/*
 * Maps a bus address to a physical one and then to one of four fixed ranges. The flash window
 * reads through the NOR flash, and the ROM reads as zeros. SRAM is one flat vector, and PSRAM is a
 * vector of 64 KiB pages allocated on first write. Only SRAM and PSRAM accept writes, under the
 * memory's own mutex.
 */
#include "sim/chip/chip_memory.h"

#include <algorithm>
#include <cstring>

#include "sim/chip/chip_registers.h"
#include "sim/flash/nor_flash.h"

namespace vsim {

namespace {
struct Range {
    MemoryRegion region;
    std::uint32_t base, size;
};
constexpr Range RANGES[] = {
    {MemoryRegion::Sram, INT_SRAM_BASE, INT_SRAM_SIZE},
    {MemoryRegion::Rom, INT_ROM_BASE, INT_ROM_SIZE},
    {MemoryRegion::Psram, PSRAM_BASE, PSRAM_SIZE},
    {MemoryRegion::Flash, FLASH_BASE, FLASH_WINDOW_SIZE},
};

// The test is physical - base <= r.size - size rather than physical + size, which could overflow,
// and size <= r.size comes first so the subtraction cannot wrap. For example, a 4-byte SRAM read
// at 0x01C0FFFE has offset 0xFFFE > 0xFFFC, so it is unbacked.
const Range* rangeOf(std::uint32_t physical, std::size_t size)
{
    for (const Range& r : RANGES)
        if (physical >= r.base && size <= r.size && physical - r.base <= r.size - size)
            return &r;
    return nullptr;
}
} // namespace

bool ToPhysical(std::uint32_t address, std::uint32_t& physical)
{
    // The top three bits pick the segment: 0 is physical, 0b100 and 0b101 are the kseg aliases.
    // Masking to 29 bits turns 0xA1C000A0 into 0x01C000A0.
    const std::uint32_t segment = address >> 29;
    if (segment == 0b100 || segment == 0b101 || segment == 0) {
        physical = address & 0x1FFFFFFF;
        return true;
    }
    return false;
}

MemoryRegion RegionOf(std::uint32_t physical, std::size_t size)
{
    const Range* r = rangeOf(physical, size);
    return r ? r->region : MemoryRegion::None;
}

ChipMemory::ChipMemory(const NorFlash& flash) : flash_(flash), sram_(INT_SRAM_SIZE, 0), psram_(PSRAM_SIZE / PAGE_SIZE)
{
}

bool ChipMemory::read(std::uint32_t address, void* out, std::size_t size)
{
    std::uint32_t p = 0;
    const Range* r = ToPhysical(address, p) ? rangeOf(p, size) : nullptr;
    if (!r)
        return false;
    const std::uint32_t offset = p - r->base;
    auto* dst = static_cast<std::uint8_t*>(out);
    switch (r->region) {
    case MemoryRegion::Flash:
        flash_.read(offset, out, std::uint32_t(size));
        return true;
    case MemoryRegion::Rom:
        std::memset(out, 0, size);
        return true;
    case MemoryRegion::Sram: {
        std::lock_guard lock(mutex_);
        std::memcpy(out, &sram_[offset], size);
        return true;
    }
    case MemoryRegion::Psram: {
        std::lock_guard lock(mutex_);
        // An access may straddle pages: 4 bytes at offset 0xFFFE take 2 bytes from page 0 and 2
        // from page 1. Pages never written read as zeros.
        for (std::size_t done = 0; done < size;) {
            const std::size_t at = offset + done, inPage = at % PAGE_SIZE;
            const std::size_t n = std::min(size - done, PAGE_SIZE - inPage);
            const auto& page = psram_[at / PAGE_SIZE];
            if (page)
                std::memcpy(dst + done, page->data() + inPage, n);
            else
                std::memset(dst + done, 0, n);
            done += n;
        }
        return true;
    }
    case MemoryRegion::None:
        break;
    }
    return false;
}

bool ChipMemory::write(std::uint32_t address, const void* data, std::size_t size)
{
    std::uint32_t p = 0;
    const Range* r = ToPhysical(address, p) ? rangeOf(p, size) : nullptr;
    // Returning false tells Chip that nothing landed.
    if (!r || (r->region != MemoryRegion::Sram && r->region != MemoryRegion::Psram))
        return false;
    const std::uint32_t offset = p - r->base;
    const auto* src = static_cast<const std::uint8_t*>(data);
    std::lock_guard lock(mutex_);
    if (r->region == MemoryRegion::Sram) {
        std::memcpy(&sram_[offset], src, size);
        return true;
    }
    for (std::size_t done = 0; done < size;) {
        const std::size_t at = offset + done, inPage = at % PAGE_SIZE;
        const std::size_t n = std::min(size - done, PAGE_SIZE - inPage);
        auto& page = psram_[at / PAGE_SIZE];
        // Page{} zero-fills, so the untouched bytes of a new page still read as zeros.
        if (!page)
            page = std::make_unique<Page>(Page{});
        std::memcpy(page->data() + inPage, src + done, n);
        done += n;
    }
    return true;
}

std::uint32_t ChipMemory::read32(std::uint32_t address)
{
    // Zeroed first, so an unbacked read yields 0; the bytes are assembled little-endian.
    std::uint8_t b[4] = {0};
    read(address, b, 4);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

void ChipMemory::write32(std::uint32_t address, std::uint32_t value)
{
    const std::uint8_t b[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                               std::uint8_t(value >> 24)};
    write(address, b, 4);
}

} // namespace vsim
