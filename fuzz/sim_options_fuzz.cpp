// The simulator's option parser on arbitrary command lines (arguments separated
// by NUL bytes): it runs, asks for help, or says what is wrong.

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/quiet_messages.h"
#include "sim/program_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    vsim::ProgramOptions options;
    std::string message;
    const vsim::ParseOutcome outcome = vsim::ParseProgramOptions(args, options, message);
    if (outcome == vsim::ParseOutcome::Error && message.empty())
        std::abort();
    if (outcome == vsim::ParseOutcome::Run && (options.ports < 1 || options.ports > 256))
        std::abort();
    return 0;
}
