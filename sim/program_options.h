#pragma once
// Command line of vossel-sim.

#include <string>
#include <utility>
#include <vector>

#include "sim/sim_module.h"

namespace vsim {

struct ProgramOptions {
    int ports = 0;
    std::string portDir;                          // empty: a fresh directory
    ModuleOptions module;                         // the same for every module
    std::vector<std::pair<int, std::string>> faults; // (module number, rule); 0 = every module
    std::string flashFilePattern;                 // "%n" stands for the port number; empty: none
    int firstTcpPort = 0; // module n serves on 127.0.0.1:firstTcpPort+n-1; 0: pseudo-terminals
    bool usb = false;                             // modules on a simulated USB bus, not pseudo-terminals
    bool usbHub = false;                          // the modules hang below a hub on root port 1
};

enum class ParseOutcome { Run, Help, Version, Error };

// Reads the arguments after the program name. Error: `message` says what is wrong.
ParseOutcome ParseProgramOptions(const std::vector<std::string>& args, ProgramOptions& out, std::string& message);
std::string ProgramUsage();
// The flash file of port `port` (1-based) from a pattern.
std::string FlashFileName(const std::string& pattern, int port);

} // namespace vsim
