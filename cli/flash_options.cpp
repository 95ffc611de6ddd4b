#include "cli/flash_options.h"

namespace {

// Accepts "--name VALUE" and "--name=VALUE".
bool TakeValue(const QStringList& args, int& i, const QString& name, QString& value, QString& error, bool& matched)
{
    const QString& arg = args[i];
    matched = false;
    if (arg == name) {
        matched = true;
        if (i + 1 >= args.size() || args[i + 1].isEmpty()) {
            error = QStringLiteral("option %1 needs a value").arg(name);
            return false;
        }
        value = args[++i];
        return true;
    }
    if (arg.startsWith(name + QLatin1Char('='))) {
        matched = true;
        value = arg.mid(name.size() + 1);
        if (value.isEmpty()) {
            error = QStringLiteral("option %1 needs a value").arg(name);
            return false;
        }
    }
    return true;
}

} // namespace

const char* FlashUsage()
{
    return "usage: vossel-flash --firmware FILE [--json REPORT] [--ramrun-dir DIR] [--trace FILE] PORT...\n"
           "Writes the firmware into every named port at once and verifies it.\n"
           "  --firmware FILE    LOD firmware image whose header names the flash layout\n"
           "  --json REPORT      also write the summary as JSON to REPORT\n"
           "  --ramrun-dir DIR   directory of the ram-run files (default: ./ramrun)\n"
           "  --trace FILE       write the library's trace lines to FILE\n"
           "  PORT               a device path (/dev/ttyUSB0), a name from VOSSEL_PORT_DIRS (COM3)\n"
           "                     or a debug-host server as host:port (127.0.0.1:5000)\n"
           "Exit status: 0 when every port passed, 1 when any failed, 2 on bad arguments or an unreadable\n"
           "firmware, 130 when interrupted (Ctrl-C cancels every port).\n";
}

bool ParseFlashOptions(const QStringList& args, FlashOptions& options, QString& error)
{
    const struct {
        const char* name;
        QString FlashOptions::*field;
    } valued[] = {
        {"--firmware", &FlashOptions::firmware},
        {"--json", &FlashOptions::jsonReport},
        {"--ramrun-dir", &FlashOptions::ramrunDir},
        {"--trace", &FlashOptions::traceFile},
    };
    bool onlyPorts = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (onlyPorts || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            if (options.ports.contains(arg)) {
                error = QStringLiteral("port %1 is named twice").arg(arg);
                return false;
            }
            options.ports << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            onlyPorts = true;
            continue;
        }
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            options.help = true;
            return true;
        }
        bool matched = false;
        for (const auto& option : valued) {
            if (!TakeValue(args, i, QLatin1String(option.name), options.*option.field, error, matched))
                return false;
            if (matched)
                break;
        }
        if (!matched) {
            error = QStringLiteral("unknown option %1").arg(arg);
            return false;
        }
    }
    if (options.firmware.isEmpty()) {
        error = QStringLiteral("--firmware FILE is required");
        return false;
    }
    if (options.ports.isEmpty()) {
        error = QStringLiteral("name at least one port");
        return false;
    }
    return true;
}
