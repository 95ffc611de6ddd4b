#pragma once
// The chip's memories behind one address decoder: internal SRAM (64 KiB), PSRAM
// (8 MiB window, pages allocated on first write), the internal ROM and the 16 MiB
// flash window, which reads through the NOR flash and repeats the flash beyond its
// size. Every alias works: physical, kseg0 (0x80000000 | p) and kseg1 (0xA0000000 | p).
// Registers are not memory; the chip decodes them before it comes here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/target_memory.h"

namespace vsim {

class NorFlash;

enum class MemoryRegion { None, Sram, Psram, Rom, Flash };

// The physical address of an alias; false for addresses in no decoded segment.
bool ToPhysical(std::uint32_t address, std::uint32_t& physical);
// The region that holds all of [physical, physical + size), or None.
MemoryRegion RegionOf(std::uint32_t physical, std::size_t size);

class ChipMemory : public TargetMemory {
public:
    explicit ChipMemory(const NorFlash& flash); // the flash must outlive the memory

    bool read(std::uint32_t address, void* out, std::size_t size) override;
    // RAM only: the ROM and the flash window are read-only on the bus.
    bool write(std::uint32_t address, const void* data, std::size_t size) override;

    std::uint32_t read32(std::uint32_t address);
    void write32(std::uint32_t address, std::uint32_t value);

private:
    static constexpr std::size_t PAGE_SIZE = 0x10000;
    using Page = std::array<std::uint8_t, PAGE_SIZE>;

    const NorFlash& flash_;
    std::mutex mutex_;
    std::vector<std::uint8_t> sram_;
    std::vector<std::unique_ptr<Page>> psram_;
};

} // namespace vsim
