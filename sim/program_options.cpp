/*
 * Turns the command line into ProgramOptions through one table: each entry defines an option for
 * QCommandLineParser and names a function that checks one value and writes it into the options.
 * Values are applied in the table's order, not in the order they were typed, and each value of a
 * repeated option in turn. checkTogether then refuses combinations no single value can catch, and
 * the result is copied out only when every step passed. ProgramUsage builds its help from the same
 * table.
 */
#include "sim/program_options.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringList>
#include <climits>
#include <map>

#include "sim/chip/flash_layout.h"
#include "sim/chip/provisioning.h"
#include "sim/faults/fault_rule.h"

namespace vsim {

namespace {

// One command-line option: its name, the name of its value (null for a switch),
// its help text, and how its value goes into the options. `apply` returns false
// with a message when the value is bad; an option given several times is applied
// once per value, in order.
struct OptionSpec {
    const char* name;
    // Null marks a switch: it takes no value, and its apply function is called once with an empty
    // string.
    const char* valueName;
    const char* description;
    bool (*apply)(const std::string& value, ProgramOptions& o, std::string& message);
};

// Sets the message and returns false, so an apply function can fail in one statement.
bool bad(std::string& message, const std::string& text)
{
    message = text;
    return false;
}

bool allDigits(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

const std::map<std::string, ChipFamily>& chipNames()
{
    // Built once on first use; the keys are exactly the texts --chip accepts.
    static const std::map<std::string, ChipFamily> names = {
        {"8809", ChipFamily::Chip8809},
        {"8826", ChipFamily::Chip8826},
        {"8955", ChipFamily::Chip8955},
        {"8955U01", ChipFamily::Chip8955U01},
    };
    return names;
}

bool applyPorts(const std::string& v, ProgramOptions& o, std::string& m)
{
    std::uint64_t n = 0;
    // With 256 as the limit and zero refused here, the accepted range is 1 to 256, as the message
    // says.
    if (!ParseUnsignedText(v, 256, n) || n == 0)
        return bad(m, "--ports takes a number from 1 to 256, not \"" + v + "\"");
    o.ports = int(n);
    return true;
}

bool applyPortDir(const std::string& v, ProgramOptions& o, std::string& m)
{
    // An empty value is refused, since an empty portDir stands for the default, a fresh directory.
    if (v.empty())
        return bad(m, "--port-dir needs a directory");
    o.portDir = v;
    return true;
}

bool applyChip(const std::string& v, ProgramOptions& o, std::string& m)
{
    const auto it = chipNames().find(v);
    if (it == chipNames().end())
        return bad(m, "--chip takes 8809, 8826, 8955 or 8955U01, not \"" + v + "\"");
    o.module.chip = it->second;
    return true;
}

bool applyFlashSize(const std::string& v, ProgramOptions& o, std::string& m)
{
    std::uint64_t n = 0;
    // The value is bounded to 32 bits before the cast, so no high bits are cut off;
    // FlashLayout::isValidFlashSize then judges the size itself.
    if (!ParseUnsignedText(v, UINT32_MAX, n) || !FlashLayout::isValidFlashSize(std::uint32_t(n)))
        return bad(m, "--flash-size takes a power of two from 65536 to 16777216 bytes, not \"" + v + "\"");
    o.module.flashSize = std::uint32_t(n);
    return true;
}

bool applyFlashModel(const std::string& v, ProgramOptions& o, std::string& m)
{
    // 31 characters is as much of a model name as RamrunDescriptor::encode keeps, its 32 bytes
    // less the NUL.
    if (v.empty() || v.size() > 31 || v.find(' ') != std::string::npos)
        return bad(m, "--flash-model takes a name of 1 to 31 characters without spaces");
    o.module.flashModel = v;
    return true;
}

bool applyLayout(const std::string& v, ProgramOptions& o, std::string& m)
{
    if (v != "0" && v != "1" && v != "2")
        return bad(m, "--layout takes 0, 1 or 2, not \"" + v + "\"");
    // v is one of three one-digit texts here, so v[0] - '0' is 0, 1 or 2.
    o.module.layoutVersion = v[0] - '0';
    return true;
}

bool applyTiming(const std::string& v, ProgramOptions& o, std::string& m)
{
    if (v != "realistic" && v != "fast")
        return bad(m, "--timing takes realistic or fast, not \"" + v + "\"");
    o.module.timing = v == "fast" ? Timing::Fast : Timing::Realistic;
    return true;
}

bool applyBaud(const std::string& v, ProgramOptions& o, std::string& m)
{
    std::uint64_t n = 0;
    // Bounded above by the limit given to ParseUnsignedText and below by 300 here; 16000000 fits
    // an int, so the cast keeps the value.
    if (!ParseUnsignedText(v, 16000000, n) || n < 300)
        return bad(m, "--baud takes a rate from 300 to 16000000, not \"" + v + "\"");
    o.module.baudRate = int(n);
    return true;
}

// "[N:]RULE": N, when given, names the one module the rule applies to.
bool applyFault(const std::string& v, ProgramOptions& o, std::string& m)
{
    const std::size_t colon = v.find(':');
    int module = 0;
    std::string rule = v;
    // A prefix counts as a module number only when the text before the first colon is all digits:
    // "2:drop:after=5" gives module 2 and rule drop:after=5, while "noise:every=3" keeps module 0,
    // every module, and the whole text as its rule.
    if (colon != std::string::npos && allDigits(v.substr(0, colon))) {
        std::uint64_t n = 0;
        // 0:RULE is refused because 0 stands for every module in faults; numbers above the port
        // count are caught later, in checkTogether.
        if (!ParseUnsignedText(v.substr(0, colon), 256, n) || n == 0)
            return bad(m, "--fault " + v + ": module numbers start at 1");
        module = int(n);
        rule = v.substr(colon + 1);
    }
    // The rule is parsed into a throwaway FaultSet only to check it now; faults keeps the rule
    // text with its module number.
    FaultSet check;
    std::string error;
    if (!ParseFaultRule(rule, check, &error))
        return bad(m, "--fault " + v + ": " + error);
    o.faults.emplace_back(module, rule);
    return true;
}

bool applyFlashFile(const std::string& v, ProgramOptions& o, std::string& m)
{
    if (v.empty())
        return bad(m, "--flash-file needs a file name pattern");
    o.flashFilePattern = v;
    return true;
}

bool applyCalib(const std::string& v, ProgramOptions& o, std::string& m)
{
    // Keyed by the exact text; none stores 0.
    static const std::map<std::string, std::uint32_t> versions = {
        {"2.6", 0x0206}, {"2.7", 0x0207}, {"2.8", 0x0208}, {"none", 0}};
    const auto it = versions.find(v);
    if (it == versions.end())
        return bad(m, "--calib takes 2.6, 2.7, 2.8 or none, not \"" + v + "\"");
    o.module.calibration.layoutVersion = it->second;
    return true;
}

bool applyCalibFlag(const std::string& v, ProgramOptions& o, std::string& m)
{
    std::uint64_t n = 0;
    if (!ParseUnsignedText(v, UINT32_MAX, n))
        return bad(m, "--calib-flag takes a 32-bit number such as 0x80000000, not \"" + v + "\"");
    o.module.calibration.flag = std::uint32_t(n);
    return true;
}

bool applyCalibDamaged(const std::string&, ProgramOptions& o, std::string&)
{
    o.module.calibration.damaged = true;
    return true;
}

bool parseFlag(const std::string& text, bool& out)
{
    // Only the single characters 0 and 1 are flags; out is left untouched otherwise.
    if (text != "0" && text != "1")
        return false;
    out = text == "1";
    return true;
}

// NAME:TESTED:PASSED, the flags 0 or 1; an empty name keeps its index free.
bool parseStation(const std::string& text, FactoryStation& out)
{
    const std::size_t first = text.find(':');
    // With no first colon, second stays npos, so one check catches both missing separators.
    // "A:1:0" gives first 1, second 3, name A, tested true, passed false.
    const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos)
        return false;
    // The name ends at the first colon, so it cannot contain one; it may be empty, as in ":0:0".
    out.name = text.substr(0, first);
    return parseFlag(text.substr(first + 1, second - first - 1), out.tested) &&
           parseFlag(text.substr(second + 1), out.passed);
}

bool applyFactory(const std::string& v, ProgramOptions& o, std::string& m)
{
    FactoryProvision& f = o.module.factory;
    const std::string prefix = "stations=";
    // blank and valid only set the flag; an earlier station list and the identity fields are kept.
    if (v == "blank" || v == "valid") {
        f.valid = v == "valid";
        return true;
    }
    if (v.rfind(prefix, 0) != 0)
        return bad(m, "--factory takes blank, valid or stations=NAME:TESTED:PASSED,..., not \"" + v + "\"");
    // A station list makes the block valid and replaces any earlier list, so the last stations=...
    // wins.
    f.valid = true;
    f.stations.clear();
    std::size_t at = prefix.size();
    for (;;) {
        const std::size_t comma = v.find(',', at);
        // With comma npos, comma - at wraps and substr takes the rest of the text. For
        // stations=A:1:1,:0:0 the entries are A:1:1 and :0:0, the second keeping index 1 free; a
        // trailing comma yields an empty entry, which parseStation refuses.
        const std::string entry = v.substr(at, comma - at);
        FactoryStation station;
        if (!parseStation(entry, station))
            return bad(m, "--factory: station \"" + entry + "\" is not NAME:TESTED:PASSED with flags 0 or 1");
        f.stations.push_back(station);
        if (comma == std::string::npos)
            return true;
        at = comma + 1;
    }
}

// An identity makes the factory block valid; --factory blank, applied later, refuses it.
bool applyIdentity(std::string FactoryProvision::*field, const std::string& v, ProgramOptions& o)
{
    // field is a pointer to member, so the three identity options share this body; no check of
    // length or digits is made here.
    o.module.factory.*field = v;
    // This runs before --factory whatever the typed order, because the table lists the identity
    // options first and values are applied in table order.
    o.module.factory.valid = true;
    return true;
}

bool applyImei(const std::string& v, ProgramOptions& o, std::string&)
{
    return applyIdentity(&FactoryProvision::imei, v, o);
}

bool applyMbsn(const std::string& v, ProgramOptions& o, std::string&)
{
    return applyIdentity(&FactoryProvision::mbsn, v, o);
}

bool applyPsn(const std::string& v, ProgramOptions& o, std::string&)
{
    return applyIdentity(&FactoryProvision::psn, v, o);
}

bool applyTcp(const std::string& v, ProgramOptions& o, std::string& m)
{
    std::uint64_t n = 0;
    // 1 to 65535; checkTogether later makes sure the last module's port fits too.
    if (!ParseUnsignedText(v, 65535, n) || n == 0)
        return bad(m, "--tcp takes a port number from 1 to 65535, not \"" + v + "\"");
    o.firstTcpPort = int(n);
    return true;
}

bool applyUsb(const std::string&, ProgramOptions& o, std::string&)
{
    o.usb = true;
    return true;
}

bool applyUsbHub(const std::string&, ProgramOptions& o, std::string&)
{
    o.usbHub = true;
    return true;
}

bool applyUsbId(const std::string& v, ProgramOptions& o, std::string& m)
{
    std::uint64_t n = 0;
    if (!ParseUnsignedText(v, UINT32_MAX, n) || n == 0)
        return bad(m, "--usb-id takes vendor << 16 | product, such as 0x1E040900, not \"" + v + "\"");
    o.module.usb.id = std::uint32_t(n);
    return true;
}

// Up to ten minutes: a device that stays away longer is as good as unplugged.
bool applyUsbDelay(const char* option, const std::string& v, int& out, std::string& m)
{
    std::uint64_t n = 0;
    // The bound is 600000 ms, ten minutes; zero is allowed.
    if (!ParseUnsignedText(v, 600000, n))
        return bad(m, std::string(option) + " takes milliseconds from 0 to 600000, not \"" + v + "\"");
    out = int(n);
    return true;
}

bool applyUsbDisappear(const std::string& v, ProgramOptions& o, std::string& m)
{
    return applyUsbDelay("--usb-disappear-ms", v, o.module.usb.disappearMs, m);
}

bool applyUsbReappear(const std::string& v, ProgramOptions& o, std::string& m)
{
    return applyUsbDelay("--usb-reappear-ms", v, o.module.usb.reappearMs, m);
}

// The order of this table is the order in which values are applied and the order of the help text;
// moving an entry can change which option wins where two write the same field, as --factory and
// the identity options do.
const OptionSpec OPTIONS[] = {
    {"ports", "N", "Serve N simulated modules (1 to 256). Required.", applyPorts},
    {"port-dir", "DIR", "Publish the ports as COM1..COMN in DIR (default: a fresh directory).", applyPortDir},
    {"chip", "8809|8826|8955|8955U01", "The chip of every module (default 8809).", applyChip},
    {"flash-size", "BYTES", "Flash size, a power of two from 65536 to 16777216 (default 4194304).",
     applyFlashSize},
    {"flash-model", "NAME", "Flash model name the firmware reports (default SIMNOR32).", applyFlashModel},
    {"layout", "0|1|2", "Version of the firmware's layout records (default 2).", applyLayout},
    {"timing", "realistic|fast", "Line and flash timing (default realistic).", applyTiming},
    {"baud", "RATE", "Line rate of the simulated serial link (default 921600).", applyBaud},
    {"fault", "[N:]RULE", "Inject a fault, into module N only when N is given; may be repeated.", applyFault},
    {"flash-file", "PATTERN",
     "Flash file of each module, %n standing for the port number: loaded at start when it exists, saved at exit.",
     applyFlashFile},
    {"calib", "2.6|2.7|2.8|none", "RF calibration in flash and the firmware's calibration layout (default 2.7).",
     applyCalib},
    {"calib-flag", "VALUE", "RF calibration flag; bit 31 set is calibrated (default 0x80000000).", applyCalibFlag},
    {"calib-damaged", nullptr, "Store an RF calibration check sequence that does not match its data.",
     applyCalibDamaged},
    {"imei", "DIGITS", "IMEI of 15 digits in the factory block's first slot.", applyImei},
    {"mbsn", "TEXT", "Main-board serial number in the factory block (at most 63 bytes).", applyMbsn},
    {"psn", "TEXT", "Product serial number in the factory block (at most 63 bytes).", applyPsn},
    {"factory", "blank|valid|stations=LIST",
     "Factory data block: erased (default), valid, or valid with the stations of LIST in index order, "
     "NAME:TESTED:PASSED with flags 0 or 1, separated by commas. --imei, --mbsn and --psn make it valid.",
     applyFactory},
    {"tcp", "PORT",
     "Serve module n as a debug-host server on 127.0.0.1:PORT+n-1 instead of on a pseudo-terminal.", applyTcp},
    {"usb", nullptr,
     "Serve the modules as USB devices USB-1-1..USB-1-N on a simulated bus, reached through the socket usb.sock "
     "in the port directory (VOSSEL_USB_SIM).",
     applyUsb},
    {"usb-hub", nullptr, "With --usb: the modules hang below a hub on root port 1 (USB-1-1.1..USB-1-1.N).",
     applyUsbHub},
    {"usb-id", "ID", "With --usb: vendor << 16 | product of the devices (default 0x1E040904, the libusb-1.0 id).",
     applyUsbId},
    {"usb-disappear-ms", "MS", "With --usb: after a chip restart, the device leaves the bus this much later "
                               "(default 100, fast timing 10).",
     applyUsbDisappear},
    {"usb-reappear-ms", "MS", "With --usb: how long the device stays off the bus (default 800, fast timing 50).",
     applyUsbReappear},
};

QCommandLineOption toQtOption(const OptionSpec& spec)
{
    // A null value name makes a switch; otherwise the option takes a value, shown in the help
    // under the value name.
    if (!spec.valueName)
        return QCommandLineOption(QString::fromLatin1(spec.name), QString::fromUtf8(spec.description));
    return QCommandLineOption(QString::fromLatin1(spec.name), QString::fromUtf8(spec.description),
                              QString::fromLatin1(spec.valueName));
}

void defineOptions(QCommandLineParser& parser)
{
    // With ParseAsLongOptions, a single-dash word such as -ports is read as the long option
    // --ports rather than as a bundle of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // help and version have no table entry; ParseProgramOptions checks them itself.
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help.")));
    parser.addOption(QCommandLineOption(QStringLiteral("version"), QStringLiteral("Show the version.")));
    for (const OptionSpec& spec : OPTIONS)
        parser.addOption(toQtOption(spec));
}

// The checks that need more than one option.
bool checkTogether(const ProgramOptions& o, std::string& message)
{
    // ports stays 0 only when --ports was not given, since applyPorts refuses 0.
    if (o.ports == 0)
        return bad(message, "--ports is required");
    // Module numbers beyond the port count are caught only here, once --ports is known; 0 means
    // every module and always passes.
    for (const auto& [module, rule] : o.faults)
        if (module > o.ports)
            return bad(message, "--fault " + std::to_string(module) + ":" + rule + ": there are only " +
                                    std::to_string(o.ports) + " ports");
    // With --tcp 65530 and --ports 10, the last port would be 65539; module 6 gets 65535, so the
    // message names module 65535 - 65530 + 2 = 7 as the first without a port.
    if (o.firstTcpPort && o.firstTcpPort + o.ports - 1 > 65535)
        return bad(message, "--tcp " + std::to_string(o.firstTcpPort) + " leaves no port number for module " +
                                std::to_string(65535 - o.firstTcpPort + 2));
    if (o.firstTcpPort && !o.portDir.empty())
        return bad(message, "--port-dir has no use with --tcp: the modules are reached by host and port");
    // Whether an --usb-... option was given is judged by a difference from a default
    // UsbAttachment, so a value equal to its default counts as not given.
    const UsbAttachment usbDefaults;
    const bool usbDetails = o.usbHub || o.module.usb.id != usbDefaults.id ||
                            o.module.usb.disappearMs != usbDefaults.disappearMs ||
                            o.module.usb.reappearMs != usbDefaults.reappearMs;
    if (usbDetails && !o.usb)
        return bad(message, "the --usb-... options need --usb");
    if (o.usb && o.firstTcpPort)
        return bad(message, "--usb and --tcp exclude each other: a module has one link");
    // Without %n every module would share one flash file; with a single port the pattern may be a
    // plain name.
    if (o.ports > 1 && !o.flashFilePattern.empty() && o.flashFilePattern.find("%n") == std::string::npos)
        return bad(message, "--flash-file needs %n in its pattern when there is more than one port");
    // Found at exit, the flash images of the whole session would be lost.
    if (!o.flashFilePattern.empty()) {
        // Only the file name of port 1 is used to find the folder, so a pattern with %n in its
        // folder part is checked for port 1 alone.
        const QFileInfo folder(QFileInfo(QString::fromStdString(FlashFileName(o.flashFilePattern, 1))).path());
        if (!folder.isDir() || !folder.isWritable())
            return bad(message, "--flash-file " + o.flashFilePattern + ": the folder " +
                                    folder.filePath().toStdString() + " does not exist or cannot be written");
    }
    if (o.usb && o.module.chip == ChipFamily::Chip8955U01)
        return bad(message, "--usb with --chip 8955U01: the production tool refuses USB for this chip revision "
                            "(\"This version not support USB mode\"); serve it on a terminal or over --tcp");
    std::string error;
    // Checked last, once calibration and factory fields from all options are set; its message is
    // passed on unchanged.
    if (!CheckProvision(o.module.calibration, o.module.factory, &error))
        return bad(message, error);
    return true;
}

std::string parseError(const QCommandLineParser& parser)
{
    const QStringList unknown = parser.unknownOptionNames();
    // Unknown option names come without dashes; a one-letter name is shown with one dash, any
    // longer one with two.
    if (!unknown.isEmpty())
        return "unknown option " + std::string(unknown.first().size() == 1 ? "-" : "--") +
               unknown.first().toStdString();
    return parser.errorText().toStdString();
}

} // namespace

ParseOutcome ParseProgramOptions(const std::vector<std::string>& args, ProgramOptions& out, std::string& message)
{
    QCommandLineParser parser;
    defineOptions(parser);
    // QCommandLineParser::parse takes the program name as its first argument, so one is put before
    // the real arguments.
    QStringList arguments{QStringLiteral("vossel-sim")};
    for (const std::string& a : args)
        arguments << QString::fromStdString(a);
    if (!parser.parse(arguments)) {
        message = parseError(parser);
        return ParseOutcome::Error;
    }
    // help and version are answered before any value is checked, so bad values elsewhere do not
    // stop them; help wins when both are set.
    if (parser.isSet(QStringLiteral("help")))
        return ParseOutcome::Help;
    if (parser.isSet(QStringLiteral("version")))
        return ParseOutcome::Version;
    if (!parser.positionalArguments().isEmpty()) {
        message = "unexpected argument \"" + parser.positionalArguments().first().toStdString() + "\"";
        return ParseOutcome::Error;
    }

    ProgramOptions o;
    o.module.timing = Timing::Realistic; // the program stands in for real modules
    o.module.recordWire = false;         // it may run for hours
    for (const OptionSpec& spec : OPTIONS) {
        const QString name = QString::fromLatin1(spec.name);
        if (!parser.isSet(name))
            continue;
        // A switch has no values to fetch, so it is applied once with an empty string even when
        // given several times.
        const QStringList values = spec.valueName ? parser.values(name) : QStringList{QString()};
        for (const QString& value : values)
            if (!spec.apply(value.toStdString(), o, message))
                return ParseOutcome::Error;
    }
    if (!checkTogether(o, message))
        return ParseOutcome::Error;
    // out is written only after every check passed, so on Error it keeps what it held.
    out = o;
    return ParseOutcome::Run;
}

std::string ProgramUsage()
{
    QCommandLineParser parser;
    defineOptions(parser);
    parser.setApplicationDescription(QStringLiteral(
        "Serves N simulated modules, each on its own pseudo-terminal, published as COM1..COMN\n"
        "in the port directory, with --tcp each as a debug-host server on a loopback port, or with\n"
        "--usb as devices on a simulated USB bus, until SIGINT or SIGTERM."));
    // The fault rule text is appended after the parser's help, since the rules are values of
    // --fault rather than options.
    return parser.helpText().toStdString() +
           "\nFault rules (RULE of --fault [N:]RULE, N the module, all modules without it; numbers in\n"
           "decimal or 0x hexadecimal; counts and times run from the module's start):\n"
           "  noise:every=N[,bytes=K]          K noise bytes (default 3) before every Nth frame sent\n"
           "  drop:after=N[,dir=tx|rx]         the byte after the first N bytes of that direction is lost\n"
           "                                   (tx: to the host, the default; rx: from it)\n"
           "  flip:after=N[,dir=tx|rx][,mask=M]  that byte arrives XORed with M (default 0x01)\n"
           "  stuck-bit:offset=X,mask=M        flash bits M at offset X stay 1 whatever is programmed\n"
           "  program-error:count=N            the next N page programs do not take\n"
           "  fail-command:n=N                 the Nth programmer command fails\n"
           "  start:fail | start:silent        the programmer reports a failure, or nothing, at its start\n"
           "  h2p-silent[:value=V]             the boot ROM ignores H2P command V (all when omitted)\n"
           "  unplug:after-bytes=N             the link goes away after N bytes on the line (both ways)\n"
           "  unplug:after-ms=T                ... or after T ms\n"
           "  slow-erase:factor=F              erase takes F times longer (F may be fractional)\n"
           "  late:ms=T[,count=N]              the next N frames to the host (default 1) go out T ms late\n"
           "A later rule of a kind replaces the earlier one; stuck bits and silent H2P commands add up.\n";
}

std::string FlashFileName(const std::string& pattern, int port)
{
    std::string name;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // %n becomes the port number, so "mod-%n.bin" for port 3 gives mod-3.bin; a % not followed
        // by n, or at the end, is copied as it is.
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
