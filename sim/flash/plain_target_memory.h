#pragma once
// Target RAM without a chip around it: internal SRAM and PSRAM behind every segment
// alias, PSRAM in lazily allocated 64 KiB pages. Drives the flash programmer in
// tests and benchmarks that need no wire.

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "sim/target_memory.h"

namespace vsim {

class PlainTargetMemory : public TargetMemory {
public:
    bool read(std::uint32_t address, void* out, std::size_t size) override;
    bool write(std::uint32_t address, const void* data, std::size_t size) override;

private:
    // The bytes at a physical address and how many follow contiguously; null when
    // unbacked. Caller holds mutex_.
    unsigned char* locate(std::uint32_t physical, std::size_t& contiguous);
    template <typename Copy>
    bool forEachRun(std::uint32_t address, std::size_t size, Copy copy);

    std::mutex mutex_;
    std::vector<unsigned char> sram_;
    std::map<std::uint32_t, std::vector<unsigned char>> psramPages_;
};

} // namespace vsim
