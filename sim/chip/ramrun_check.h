#pragma once
// Decides whether the code the boot ROM was told to execute is the flash programmer
// built for this module: the ram-run descriptor in SRAM must name this chip family,
// this link and this module's flash model, and the body it describes must lie in RAM
// exactly as built (its frame check sequence). Anything else is code that never
// reports back.

#include <cstdint>
#include <string>

#include "sim/ramrun_descriptor.h"
#include "sim/target_memory.h"

namespace vsim {

struct RamrunTarget {
    ChipFamily chip;
    std::uint32_t link; // RAMRUN_LINK_HOST or RAMRUN_LINK_USB
    std::string flashModel;
};

// True when the image in memory is the programmer for `target`; otherwise false,
// with the reason in `why` when given.
bool IsProgrammerImage(TargetMemory& memory, const RamrunTarget& target, std::string* why = nullptr);

} // namespace vsim
