#include "sim/program_options.h"

#include <climits>
#include <map>

#include "sim/chip/flash_layout.h"
#include "sim/faults/fault_rule.h"

namespace vsim {

namespace {

bool allDigits(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

const std::map<std::string, ChipFamily>& chipNames()
{
    static const std::map<std::string, ChipFamily> names = {
        {"8809", ChipFamily::Chip8809},
        {"8826", ChipFamily::Chip8826},
        {"8955", ChipFamily::Chip8955},
        {"8955U01", ChipFamily::Chip8955U01},
    };
    return names;
}

class Parser {
public:
    Parser(ProgramOptions& o, std::string& message) : o_(o), message_(message) {}

    bool option(const std::string& name, const std::string& value)
    {
        std::uint64_t n = 0;
        if (name == "--ports") {
            if (!ParseUnsignedText(value, 256, n) || n == 0)
                return bad("--ports takes a number from 1 to 256, not \"" + value + "\"");
            o_.ports = int(n);
        } else if (name == "--port-dir") {
            if (value.empty())
                return bad("--port-dir needs a directory");
            o_.portDir = value;
        } else if (name == "--chip") {
            const auto it = chipNames().find(value);
            if (it == chipNames().end())
                return bad("--chip takes 8809, 8826, 8955 or 8955U01, not \"" + value + "\"");
            o_.module.chip = it->second;
        } else if (name == "--flash-size") {
            if (!ParseUnsignedText(value, UINT32_MAX, n) || !FlashLayout::isValidFlashSize(std::uint32_t(n)))
                return bad("--flash-size takes a power of two from 65536 to 16777216 bytes, not \"" + value + "\"");
            o_.module.flashSize = std::uint32_t(n);
        } else if (name == "--flash-model") {
            if (value.empty() || value.size() > 31 || value.find(' ') != std::string::npos)
                return bad("--flash-model takes a name of 1 to 31 characters without spaces");
            o_.module.flashModel = value;
        } else if (name == "--layout") {
            if (value != "0" && value != "1" && value != "2")
                return bad("--layout takes 0, 1 or 2, not \"" + value + "\"");
            o_.module.layoutVersion = value[0] - '0';
        } else if (name == "--timing") {
            if (value != "realistic" && value != "fast")
                return bad("--timing takes realistic or fast, not \"" + value + "\"");
            o_.module.timing = value == "fast" ? Timing::Fast : Timing::Realistic;
        } else if (name == "--baud") {
            if (!ParseUnsignedText(value, 16000000, n) || n < 300)
                return bad("--baud takes a rate from 300 to 16000000, not \"" + value + "\"");
            o_.module.baudRate = int(n);
        } else if (name == "--fault") {
            return fault(value);
        } else if (name == "--flash-file") {
            if (value.empty())
                return bad("--flash-file needs a file name pattern");
            o_.flashFilePattern = value;
        } else {
            return bad("unknown option " + name);
        }
        return true;
    }

    bool fault(const std::string& value)
    {
        const std::size_t colon = value.find(':');
        int module = 0;
        std::string rule = value;
        if (colon != std::string::npos && allDigits(value.substr(0, colon))) {
            std::uint64_t n = 0;
            if (!ParseUnsignedText(value.substr(0, colon), 256, n) || n == 0)
                return bad("--fault " + value + ": module numbers start at 1");
            module = int(n);
            rule = value.substr(colon + 1);
        }
        FaultSet check;
        std::string error;
        if (!ParseFaultRule(rule, check, &error))
            return bad("--fault " + value + ": " + error);
        o_.faults.emplace_back(module, rule);
        return true;
    }

    bool bad(const std::string& text)
    {
        message_ = text;
        return false;
    }

private:
    ProgramOptions& o_;
    std::string& message_;
};

const char* const VALUED[] = {"--ports", "--port-dir", "--chip", "--flash-size", "--flash-model", "--layout",
                              "--timing", "--baud", "--fault", "--flash-file"};

bool takesValue(const std::string& name)
{
    for (const char* v : VALUED)
        if (name == v)
            return true;
    return false;
}

} // namespace

ParseOutcome ParseProgramOptions(const std::vector<std::string>& args, ProgramOptions& out, std::string& message)
{
    ProgramOptions o;
    o.module.timing = Timing::Realistic; // the program stands in for real modules
    o.module.recordWire = false;         // it may run for hours
    Parser parser(o, message);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h")
            return ParseOutcome::Help;
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        if (!takesValue(name)) {
            message = arg.rfind("--", 0) == 0 ? "unknown option " + name : "unexpected argument \"" + arg + "\"";
            return ParseOutcome::Error;
        }
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            message = name + " needs a value";
            return ParseOutcome::Error;
        }
        if (!parser.option(name, value))
            return ParseOutcome::Error;
    }
    if (o.ports == 0) {
        message = "--ports is required";
        return ParseOutcome::Error;
    }
    for (const auto& [module, rule] : o.faults) {
        if (module > o.ports) {
            message = "--fault " + std::to_string(module) + ":" + rule + ": there are only " +
                      std::to_string(o.ports) + " ports";
            return ParseOutcome::Error;
        }
    }
    if (o.ports > 1 && !o.flashFilePattern.empty() && o.flashFilePattern.find("%n") == std::string::npos) {
        message = "--flash-file needs %n in its pattern when there is more than one port";
        return ParseOutcome::Error;
    }
    out = o;
    return ParseOutcome::Run;
}

std::string ProgramUsage()
{
    return "usage: vossel-sim --ports N [--port-dir DIR] [--chip 8809|8826|8955|8955U01]\n"
           "                  [--flash-size BYTES] [--flash-model NAME] [--layout 0|1|2]\n"
           "                  [--timing realistic|fast] [--baud RATE] [--fault [N:]RULE]...\n"
           "                  [--flash-file PATTERN]\n"
           "Serves N simulated modules, each on its own pseudo-terminal, published as COM1..COMN\n"
           "in the port directory, until SIGINT or SIGTERM. Defaults: --chip 8809, --flash-size 4194304,\n"
           "--flash-model SIMNOR32, --layout 2, --timing realistic, --baud 921600.\n"
           "--fault N:RULE applies to module N only; RULE is one of\n"
           "  noise:every=N[,bytes=K]  drop:after=N[,dir=tx|rx]  flip:after=N[,dir=tx|rx][,mask=M]\n"
           "  stuck-bit:offset=X,mask=M  program-error:count=N  fail-command:n=N\n"
           "  start:fail  start:silent  h2p-silent[:value=V]  unplug:after-bytes=N  unplug:after-ms=T\n"
           "  slow-erase:factor=F\n"
           "--flash-file PATTERN: %n is the port number; loaded at start when the file exists,\n"
           "saved at exit.\n";
}

std::string FlashFileName(const std::string& pattern, int port)
{
    std::string name;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'n') {
            name += std::to_string(port);
            ++i;
        } else {
            name += pattern[i];
        }
    }
    return name;
}

} // namespace vsim
