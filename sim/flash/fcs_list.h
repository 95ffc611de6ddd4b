#pragma once
// Checking the FCS list that check commands carry in a RAM buffer (its layout is
// in image/flash_programmer_protocol.h). Shared by the flash check and the GPS
// image check.

#include <cstdint>
#include <functional>

#include "sim/target_memory.h"

namespace vsim {

enum class FcsListResult {
    Match,    // every entry matches
    Mismatch, // at least one entry differs; each differing entry now holds the computed FCS
    Invalid,  // an entry's range makes no sense, or the list cannot be read; nothing written
};

// Reads the `count` entries at `listAddress`, checks each against the content
// (`contentSize` bytes, read through `readContent`) and writes the computed FCS into
// the third word of every entry that differs.
using ContentReader = std::function<void(std::uint32_t offset, void* out, std::uint32_t length)>;
FcsListResult CheckFcsList(TargetMemory& memory, std::uint32_t listAddress, std::uint32_t count,
                           std::uint32_t contentSize, const ContentReader& readContent);

} // namespace vsim
