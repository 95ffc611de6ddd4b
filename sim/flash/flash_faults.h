#pragma once
// Faults that a simulated module's flash and flash programmer can be told to show.

#include <cstdint>
#include <utility>
#include <vector>

namespace vsim {

struct FlashFaults {
    // (flash offset, bits that stay 1): programming never clears them, so every
    // verify of that byte fails while the data wants a 0 there.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> stuckBits;
    // The next N page programs do not take (the page keeps its bits); later ones do.
    int transientProgramFailures = 0;
    // Erase takes this many times longer than the data sheet says.
    double eraseSlowdown = 1.0;
};

struct ProgrammerFaults {
    // 1-based: the Nth command taken after these faults were set fails (failure event,
    // nothing done); 0 = never.
    int failCommandNumber = 0;
    enum class Start {
        Normal, // record published, start event 0xF0
        Fail,   // start event 0xCE; the programmer takes no command
        Silent, // no start event; the programmer takes no command
    } start = Start::Normal;
};

} // namespace vsim
