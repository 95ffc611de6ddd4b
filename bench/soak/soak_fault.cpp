#include "bench/soak/soak_fault.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace soak {

namespace {

std::uint64_t Uniform(std::mt19937_64& random, std::uint64_t low, std::uint64_t high)
{
    return std::uniform_int_distribution<std::uint64_t>(low, std::max(low, high))(random);
}

std::string N(std::uint64_t value)
{
    return std::to_string(value);
}

// A clean run's time three times over and two seconds, so that a loaded
// machine does not count as a fault.
int BaseLimit(const RunScale& scale)
{
    return 3 * scale.cleanMs + 2000;
}

} // namespace

SoakFault DrawFault(std::mt19937_64& random, const RunScale& scale)
{
    // A byte lost or changed, a silent target or a vanished line cost at most
    // a few step time-outs (the failing step, then the orderly end of the run).
    const int base = BaseLimit(scale);
    const int silent = base + 3 * STEP_TIMEOUT_MS;
    const std::uint64_t bytes = std::max<std::uint64_t>(scale.lineBytes, 1);
    const std::string dir = Uniform(random, 0, 1) ? "tx" : "rx";
    const std::vector<std::function<SoakFault()>> kinds = {
        [&] { return SoakFault{"none", "", base}; },
        [&] {
            return SoakFault{"noise", "noise:every=" + N(Uniform(random, 1, 64)) + ",bytes=" + N(Uniform(random, 1, 16)),
                             silent};
        },
        [&] { return SoakFault{"drop", "drop:after=" + N(Uniform(random, 0, bytes)) + ",dir=" + dir, silent}; },
        [&] {
            return SoakFault{"flip",
                             "flip:after=" + N(Uniform(random, 0, bytes)) + ",dir=" + dir +
                                 ",mask=" + N(Uniform(random, 1, 255)),
                             silent};
        },
        [&] {
            return SoakFault{"stuck-bit",
                             "stuck-bit:offset=" + N(Uniform(random, 0, scale.imageBytes - 1)) +
                                 ",mask=" + N(1u << Uniform(random, 0, 7)),
                             base};
        },
        [&] { return SoakFault{"program-error", "program-error:count=" + N(Uniform(random, 1, 4)), base}; },
        [&] { return SoakFault{"fail-command", "fail-command:n=" + N(Uniform(random, 1, 8)), base}; },
        [&] { return SoakFault{"start:fail", "start:fail", base}; },
        [&] { return SoakFault{"start:silent", "start:silent", silent}; },
        [&] { return SoakFault{"h2p-silent", "h2p-silent", silent}; },
        [&] { return SoakFault{"unplug:after-bytes", "unplug:after-bytes=" + N(Uniform(random, 0, bytes)), silent}; },
        [&] {
            return SoakFault{"unplug:after-ms", "unplug:after-ms=" + N(Uniform(random, 0, scale.cleanMs + 50)), silent};
        },
        [&] { return SoakFault{"slow-erase", "slow-erase:factor=" + N(Uniform(random, 2, 20)), base}; },
        [&] {
            // Late answers hold up the run by their lateness, and a step may time out on them.
            const std::uint64_t ms = Uniform(random, 1, 300);
            const std::uint64_t count = Uniform(random, 1, 5);
            return SoakFault{"late", "late:ms=" + N(ms) + ",count=" + N(count), silent + int(ms * count)};
        },
    };
    return kinds[Uniform(random, 0, kinds.size() - 1)]();
}

} // namespace soak
