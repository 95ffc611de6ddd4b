#pragma once
// The fault a soak run gives its module: one rule of the simulator's fault
// syntax (or none), drawn at random with parameters that land inside a run,
// and the time limit that fault allows the run.

#include <cstdint>
#include <random>
#include <string>

namespace soak {

struct RunScale {
    std::uint64_t lineBytes = 0; // bytes on the line (both directions) in a clean run
    std::uint32_t imageBytes = 0; // flash bytes the image covers, from offset 0
    int cleanMs = 0;             // how long a clean run takes
};

struct SoakFault {
    std::string kind; // "none", "noise", "drop", ...: what the report groups by
    std::string rule; // empty for none
    // The run must end within this: a clean run's time with headroom, plus
    // every time-out that this fault can cost.
    int limitMs = 0;
};

// Every kind of fault the simulator knows, and none.
SoakFault DrawFault(std::mt19937_64& random, const RunScale& scale);

// The longest wait a silent target costs one step of a run: the command
// time-out of the link, or the programmer's event wait.
constexpr int STEP_TIMEOUT_MS = 5000;

} // namespace soak
