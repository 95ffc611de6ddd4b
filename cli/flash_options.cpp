/*
 * Turns the vossel-flash argument list into a FlashOptions value. ParseFlashOptions registers an
 * OptionSet plus help and version options on a QCommandLineParser. It returns Help or Error with a
 * message before the options are touched. Only a clean parse without help or version resets the
 * options and passes them to Fill. Fill checks the mode, the --set pairs, the file options, the
 * ports and the --sn entries in that order, and stops at the first error text. The file options
 * become ordinary setting keys, so a key given both by --set and by a file option is refused as
 * given twice.
 */
#include "cli/flash_options.h"

#include <QCommandLineParser>
#include <QSet>

#include "download/tool_settings.h"
#include "vossel_version.h"

namespace {

// Setting keys that the file options write into FlashOptions::settings. They share that map with
// --set, so AddSetting's duplicate check covers both.
const QString KeyLodFname = QStringLiteral("lodFname");
const QString KeyCfpFname = QStringLiteral("cfpFname");
const QString KeyImageFname = QStringLiteral("imageFname");
const QString KeyImageDnload = QStringLiteral("imageDnload");

// ParseFlashOptions registers these options with the parser, and Fill reads them back from the
// same instance.
struct OptionSet {
    QCommandLineOption mode{QStringLiteral("mode"),
                            QStringLiteral("download (cfg/download.ini, the default) or upgrade (cfg/upgrade.ini)."),
                            QStringLiteral("download|upgrade")};
    QCommandLineOption firmware{QStringLiteral("firmware"),
                                QStringLiteral("GSM firmware: a LOD image or a firmware package (sets lodFname)."),
                                QStringLiteral("LOD|MVX")};
    QCommandLineOption cfp{QStringLiteral("cfp"), QStringLiteral("Audio data file (sets cfpFname)."),
                           QStringLiteral("FILE")};
    QCommandLineOption gps{QStringLiteral("gps"),
                           QStringLiteral("GPS receiver image (sets imageFname and imageDnload=1)."),
                           QStringLiteral("FILE")};
    // --set and --sn may be repeated; Fill reads every occurrence through values().
    QCommandLineOption set{QStringLiteral("set"),
                           QStringLiteral("Overrides a tool setting for this run, with the INI file's key and "
                                          "value syntax (isPhaseCheck=1, currentStation=FT, writeMBSN=1, "
                                          "snAutoGen=1, PowerOff=1, startDelay=0, ...). Nothing is stored."),
                           QStringLiteral("KEY=VALUE")};
    QCommandLineOption sn{QStringLiteral("sn"),
                          QStringLiteral("Serial numbers written into the module at PORT (writeMBSN, writePSN)."),
                          QStringLiteral("PORT=MBSN[,PSN]")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("Also write the outcome as JSON to REPORT."),
                            QStringLiteral("REPORT")};
    QCommandLineOption log{QStringLiteral("log"),
                           QStringLiteral("Run log (default: log/<mode>.<start time>.log, as the GUI)."),
                           QStringLiteral("FILE")};
    QCommandLineOption ramrunDir{QStringLiteral("ramrun-dir"),
                                 QStringLiteral("Folder of the ram-run files (default: ramrun/)."),
                                 QStringLiteral("DIR")};
    QCommandLineOption trace{QStringLiteral("trace"), QStringLiteral("Write the library's trace lines to FILE."),
                             QStringLiteral("FILE")};
    QCommandLineOption station{QStringLiteral("station"),
                               QStringLiteral("The station's name in the unit records (default: the setting "
                                              "stationName, else the host's name)."),
                               QStringLiteral("NAME")};
    QCommandLineOption db{QStringLiteral("db"),
                          QStringLiteral("The line's PostgreSQL database that every station writes "
                                         "(default: the setting unitDatabase; none: the journal db/units.sqlite only)."),
                          QStringLiteral("URL")};
};

// Appends the run environment to the parser's own help. The %1 and %2 lists are the keys of a
// fresh ToolSettings in each mode, so they follow whatever keys ToolSettings reports.
QString HelpText(QCommandLineParser& parser)
{
    return parser.helpText() +
           QStringLiteral("\nRuns in the current directory like the GUI: tool settings from cfg/, ram-run files "
                          "from ramrun/, stations from cfg/PhaseCheck.ini, the run log in log/, the unit records in "
                          "db/units.sqlite.\nA PORT is a COM "
                          "name from the directories that VOSSEL_PORT_DIRS names (vossel-sim --port-dir DIR), a "
                          "device path, a USB port name (USB-1-2) or a debug-host server host:port.\n"
                          "Serial numbers are written in download mode only (writeMBSN=1, writePSN=1; given with "
                          "--sn or made with snAutoGen=1): an MBSN is exactly maxMBSNlen (17) letters and digits, "
                          "beginning with MBSNMatch when that is set; a PSN likewise with maxPSNLen (20) and "
                          "PSNMatch.\ncurrentStation and checkStation (with isPhaseCheck=1) must be listed in "
                          "cfg/PhaseCheck.ini, letter case included.\nSettings of --set in download mode: %1.\n"
                          "In upgrade mode: %2.\nExit status: 0 every port passed, 1 a port failed, 2 bad arguments "
                          "or inputs or a serial number the unit records refuse; 130 Ctrl-C, 143 terminated, 129 hung up "
                          "(every port stops and is reported canceled; a second Ctrl-C ends at once).\n")
               .arg(ToolSettings(ToolSettings::DownloadMode).keys().join(QStringLiteral(", ")),
                    ToolSettings(ToolSettings::UpgradeMode).keys().join(QStringLiteral(", ")));
}

// "PORT=MBSN[,PSN]": split at the last '=' (a host:port or a path may hold odd characters; serial numbers do not).
bool ParseSerials(const QString& text, QString& port, SerialNumbers& numbers)
{
    // Example: "host:5000=AB123,CD45" gives port "host:5000", MBSN "AB123" and PSN "CD45". An '='
    // at index 0, or none at all (-1), leaves no port and fails.
    const qsizetype eq = text.lastIndexOf(QLatin1Char('='));
    if (eq <= 0)
        return false;
    port = text.left(eq);
    // An empty tail still splits into one empty part, so "COM3=" parses with an empty MBSN;
    // nothing here checks a serial number's content.
    const QStringList parts = text.mid(eq + 1).split(QLatin1Char(','));
    // Three or more comma parts, such as "COM3=A,B,C", are refused.
    if (parts.size() > 2)
        return false;
    numbers.mbsn = parts[0];
    numbers.psn = parts.size() > 1 ? parts[1] : QString();
    return true;
}

// Refuses a key that is already present, whichever option put it there, and keeps the first value.
// The message goes to the caller's error.
bool AddSetting(FlashOptions& options, const QString& key, const QString& value, QString& error)
{
    if (options.settings.contains(key)) {
        error = QStringLiteral("%1 is given twice").arg(key);
        return false;
    }
    options.settings.insert(key, value);
    return true;
}

// Returns false at the first problem with error set. The options may then be partly filled, and
// ParseFlashOptions reports this as Error.
bool Fill(const QCommandLineParser& parser, const OptionSet& o, FlashOptions& options, QString& error)
{
    // Without --mode, options.mode keeps its value on entry, which ParseFlashOptions has just
    // reset to the FlashOptions default.
    if (parser.isSet(o.mode)) {
        const QString mode = parser.value(o.mode);
        if (mode == QLatin1String("download"))
            options.mode = ToolSettings::DownloadMode;
        else if (mode == QLatin1String("upgrade"))
            options.mode = ToolSettings::UpgradeMode;
        else {
            error = QStringLiteral("--mode is download or upgrade, not %1").arg(mode);
            return false;
        }
    }
    for (const QString& text : parser.values(o.set)) {
        // Splits at the first '=', so a value may itself hold '=': "a=b=c" sets key "a" to "b=c".
        // A leading '=', or no '=' at all, is refused, while "key=" stores an empty value. Keys
        // are not checked against the known settings here.
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            error = QStringLiteral("--set takes KEY=VALUE, not %1").arg(text);
            return false;
        }
        if (!AddSetting(options, text.left(eq), text.mid(eq + 1), error))
            return false;
    }
    // Adds the option's value under the key only when the option is given; an absent option counts
    // as success. The || chain below short-circuits, so the first failing option stops the later
    // ones.
    const auto fileOption = [&](const QCommandLineOption& option, const QString& key) {
        return !parser.isSet(option) || AddSetting(options, key, parser.value(option), error);
    };
    if (!fileOption(o.firmware, KeyLodFname) || !fileOption(o.cfp, KeyCfpFname) || !fileOption(o.gps, KeyImageFname))
        return false;
    // --gps also forces imageDnload to "1", so giving --gps together with --set imageDnload=... is
    // a duplicate error.
    if (parser.isSet(o.gps) && !AddSetting(options, KeyImageDnload, QStringLiteral("1"), error))
        return false;

    // Ports are the positional arguments in the order given. Names compare exactly, so "COM3" and
    // "com3" count as two different ports.
    options.ports = parser.positionalArguments();
    if (options.ports.isEmpty()) {
        error = QStringLiteral("name at least one port");
        return false;
    }
    QSet<QString> seen;
    for (const QString& port : options.ports) {
        if (seen.contains(port)) {
            error = QStringLiteral("port %1 is named twice").arg(port);
            return false;
        }
        seen.insert(port);
    }
    // Runs after the port list is known so that each --sn port can be checked against it; each
    // port may have at most one --sn.
    for (const QString& text : parser.values(o.sn)) {
        QString port;
        SerialNumbers numbers;
        if (!ParseSerials(text, port, numbers)) {
            error = QStringLiteral("--sn takes PORT=MBSN[,PSN], not %1").arg(text);
            return false;
        }
        if (!seen.contains(port)) {
            error = QStringLiteral("--sn names %1, which is not among the ports").arg(port);
            return false;
        }
        if (options.serials.contains(port)) {
            error = QStringLiteral("--sn gives %1 twice").arg(port);
            return false;
        }
        options.serials.insert(port, numbers);
    }
    // value() of an absent option is an empty string, which FlashOptions reads as "use the
    // default" for each of these fields.
    options.jsonReport = parser.value(o.json);
    options.logFile = parser.value(o.log);
    options.traceFile = parser.value(o.trace);
    options.ramrunDir = parser.value(o.ramrunDir);
    options.station = parser.value(o.station);
    options.database = parser.value(o.db);
    // A --station that is given must hold more than whitespace, but the stored name keeps its
    // spaces untrimmed.
    if (parser.isSet(o.station) && options.station.trimmed().isEmpty()) {
        error = QStringLiteral("--station needs a name");
        return false;
    }
    return true;
}

} // namespace

ParseResult ParseFlashOptions(const QStringList& arguments, FlashOptions& options, QString& message)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs the production run of the download tool on every named port at once."));
    const OptionSet o;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Shows the version."));
    parser.addOptions({help, version});
    parser.addOptions({o.mode, o.firmware, o.cfp, o.gps, o.set, o.sn, o.json, o.log, o.ramrunDir, o.trace,
                       o.station, o.db});
    parser.addPositionalArgument(QStringLiteral("PORT"), QStringLiteral("A port to run, one or more."),
                                 QStringLiteral("PORT..."));
    // The parser takes the first element as the program name, so one is prepended to the bare
    // arguments. Unknown options and missing option values fail here.
    if (!parser.parse(QStringList{QStringLiteral("vossel-flash")} + arguments)) {
        message = parser.errorText();
        return ParseResult::Error;
    }
    // Help wins over version, and both win over bad option values or a missing port, because Fill
    // has not run yet.
    if (parser.isSet(help)) {
        message = HelpText(parser);
        return ParseResult::Help;
    }
    if (parser.isSet(version)) {
        message = QStringLiteral("vossel-flash %1\n").arg(QLatin1String(VOSSEL_PROGRAM_VERSION));
        // The version is reported as Help too: both carry a message to print and start no run.
        return ParseResult::Help;
    }
    // Reset so that nothing the caller's struct held before survives into a Run result.
    options = FlashOptions{};
    return Fill(parser, o, options, message) ? ParseResult::Run : ParseResult::Error;
}

// Written out by hand, so it does not follow changes to OptionSet on its own.
QString FlashUsageLine()
{
    return QStringLiteral("usage: vossel-flash [--mode download|upgrade] [--firmware LOD|MVX] [--cfp FILE] "
                          "[--gps FILE] [--set KEY=VALUE]... [--sn PORT=MBSN[,PSN]]... [--json REPORT] "
                          "[--log FILE] [--ramrun-dir DIR] [--trace FILE] [--station NAME] [--db URL] PORT...\n"
                          "(vossel-flash --help describes the options)\n");
}
