// The simulator's fault-rule parser on arbitrary text: it accepts a rule or
// says why not, and adding a refused rule changes nothing.

#include <cstdlib>
#include <string>

#include "fuzz/quiet_messages.h"
#include "sim/faults/fault_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string rule(reinterpret_cast<const char*>(data), size);
    vsim::FaultSet parsed;
    std::string error;
    const bool accepted = vsim::ParseFaultRule(rule, parsed, &error);
    if (!accepted && error.empty())
        std::abort();
    vsim::FaultSet faults;
    faults.wire.noiseEvery = 7;
    std::string addError;
    if (vsim::AddFaultRule(rule, faults, &addError) != accepted)
        std::abort();
    if (!accepted && faults.wire.noiseEvery != 7)
        std::abort();
    return 0;
}
