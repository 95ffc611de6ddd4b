// vossel-units: the unit records of a station (the work directory's journal
// db/units.sqlite) or of a line (--db URL): list them, show one unit's
// history, figures and charts, and forward the journal to the line by hand.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <cstdio>

#include "cli/units_output.h"
#include "download/tool_settings.h"
#include "records/database_url.h"
#include "records/stats_page.h"
#include "records/unit_records.h"
#include "records/unit_stats.h"
#include "records/unit_store.h"
#include "records/unit_writer.h"

namespace {

// 0 for success, 1 when the store or a file fails, 2 for bad usage; only 2 makes Fail append the
// usage text.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

const char Usage[] =
    "usage: vossel-units [--db URL] list [--since T] [--until T] [--station S] [--result R] [--mbsn PATTERN]\n"
    "                    [--imei PATTERN] [--firmware SHA256-PREFIX] [--csv | --json]\n"
    "       vossel-units [--db URL] show MBSN|PSN|IMEI\n"
    "       vossel-units [--db URL] stats [--by station|day|hour|firmware|step] [--html FILE]\n"
    "       vossel-units [--db URL] sync\n";

// Returns its code so that callers can write return Fail(...).
int Fail(int code, const QString& text)
{
    std::fprintf(stderr, "vossel-units: %s\n", qPrintable(text));
    if (code == EXIT_USAGE)
        std::fputs(Usage, stderr);
    return code;
}

// Writes the bytes unchanged, with no newline added, so the formatters must end their own lines.
void Print(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// "2026-12-13", "2026-12-13T08:00", "2026-12-13T08:00:00Z": UTC unless a zone is given.
bool ParseTime(const QString& text, QDateTime& time)
{
    // Full ISO date-times come first; the date-only fallback gives midnight UTC.
    time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (date.isValid())
            time = QDateTime(date, QTime(0, 0), QTimeZone::utc());
    }
    // setTimeZone keeps the date and clock time and only changes the zone, so "2026-12-13T08:00"
    // means 08:00 UTC rather than being converted from local time; a time with Z or an offset is
    // left as it is.
    if (time.isValid() && time.timeSpec() == Qt::LocalTime)
        time.setTimeZone(QTimeZone::utc());
    return time.isValid();
}

// The line named on the command line, else in the tool settings of the work directory.
QString LineUrl(const QString& given)
{
    // --db wins; otherwise the download-mode settings are tried, then the upgrade-mode settings,
    // and the first non-empty unitDatabase is used. Empty means no line is known, which makes Sync
    // fail with a usage error.
    if (!given.isEmpty())
        return given;
    for (int mode : {ToolSettings::DownloadMode, ToolSettings::UpgradeMode}) {
        ToolSettings settings(mode);
        settings.load();
        if (!settings.unitDatabase.isEmpty())
            return settings.unitDatabase;
    }
    return {};
}

bool OpenStore(UnitStore& store, const QString& url, QString* error)
{
    // An empty URL means the local journal in the current directory. Its existence is checked
    // first so that a missing journal is reported with the hint.
    if (url.isEmpty()) {
        if (!QFileInfo::exists(UnitRecords::JournalPath())) {
            *error = QStringLiteral("no unit records here: %1 does not exist (run in a work directory, or give --db)")
                         .arg(UnitRecords::JournalPath());
            return false;
        }
        return store.openJournal(UnitRecords::JournalPath(), error);
    }
    DatabaseUrl line;
    // openLine runs only when the URL parses; otherwise the parse error stays in error.
    return DatabaseUrl::Parse(url, line, error) && store.openLine(line, error);
}

// Sync needs both a line and the local journal; forward returns the number of records sent, or a
// negative value with error set.
int Sync(const QString& url)
{
    if (url.isEmpty())
        return Fail(EXIT_USAGE, QStringLiteral("sync needs a line: --db URL or the setting unitDatabase"));
    if (!QFileInfo::exists(UnitRecords::JournalPath()))
        return Fail(EXIT_FAILED, QStringLiteral("no unit journal here: %1 does not exist").arg(UnitRecords::JournalPath()));
    UnitWriter writer;
    QString error;
    if (!writer.open(UnitRecords::JournalPath(), url, &error))
        return Fail(EXIT_FAILED, error);
    const int forwarded = writer.forward(&error);
    if (forwarded < 0)
        return Fail(EXIT_FAILED, error);
    std::printf("forwarded %d record(s) to %s\n", forwarded, qPrintable(writer.lineName()));
    return EXIT_OK;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lists and sums up the unit records of a station or a line."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help."));
    const QCommandLineOption db(QStringLiteral("db"), QStringLiteral("The line's PostgreSQL database."), QStringLiteral("URL"));
    const QCommandLineOption since(QStringLiteral("since"), QStringLiteral("Runs started at or after T (ISO 8601, UTC)."), QStringLiteral("T"));
    const QCommandLineOption until(QStringLiteral("until"), QStringLiteral("Runs started before T."), QStringLiteral("T"));
    const QCommandLineOption station(QStringLiteral("station"), QStringLiteral("Runs of one station."), QStringLiteral("S"));
    const QCommandLineOption result(QStringLiteral("result"), QStringLiteral("passed, failed or canceled."), QStringLiteral("R"));
    const QCommandLineOption mbsn(QStringLiteral("mbsn"), QStringLiteral("MBSN pattern (* and ?)."), QStringLiteral("PATTERN"));
    const QCommandLineOption imei(QStringLiteral("imei"), QStringLiteral("IMEI pattern (* and ?), any slot."), QStringLiteral("PATTERN"));
    const QCommandLineOption firmware(QStringLiteral("firmware"), QStringLiteral("Start of the firmware's SHA-256."), QStringLiteral("PREFIX"));
    const QCommandLineOption csv(QStringLiteral("csv"), QStringLiteral("list: CSV with every column."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("list: a JSON array of objects named as the columns."));
    const QCommandLineOption by(QStringLiteral("by"), QStringLiteral("stats: group by station, day, hour, firmware or step."), QStringLiteral("G"));
    const QCommandLineOption html(QStringLiteral("html"), QStringLiteral("stats: also write a page with charts."), QStringLiteral("FILE"));
    parser.addOptions({help, db, since, until, station, result, mbsn, imei, firmware, csv, json, by, html});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("list, show, stats or sync."));
    if (!parser.parse(app.arguments()))
        return Fail(EXIT_USAGE, parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::fputs(Usage, stdout);
        return EXIT_OK;
    }
    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0);
    if (command == QLatin1String("sync") && args.size() == 1)
        return Sync(LineUrl(parser.value(db)));
    if (command == QLatin1String("show") && args.size() != 2)
        return Fail(EXIT_USAGE, QStringLiteral("show takes one MBSN, PSN or IMEI"));
    if ((command == QLatin1String("list") || command == QLatin1String("stats")) && args.size() != 1)
        return Fail(EXIT_USAGE, QStringLiteral("%1 takes no argument: %2").arg(command, args.mid(1).join(QLatin1Char(' '))));
    if (command != QLatin1String("list") && command != QLatin1String("show") && command != QLatin1String("stats"))
        return Fail(EXIT_USAGE, command.isEmpty() ? QStringLiteral("name a command") : QStringLiteral("unknown command %1").arg(command));
    // Checked for every command, although only list reads these two options.
    if (parser.isSet(csv) && parser.isSet(json))
        return Fail(EXIT_USAGE, QStringLiteral("--csv and --json exclude each other"));

    UnitFilter filter;
    // Each pair ties an option to its filter field so both share the parse and the message;
    // names().first() gives "since" or "until".
    for (const auto& [option, field] : {std::pair{&since, &filter.since}, std::pair{&until, &filter.until}}) {
        if (parser.isSet(*option) && !ParseTime(parser.value(*option), *field))
            return Fail(EXIT_USAGE, QStringLiteral("--%1 takes an ISO 8601 time, not %2").arg(option->names().first(), parser.value(*option)));
    }
    filter.station = parser.value(station);
    filter.result = parser.value(result);
    // Must be one of the three lowercase words exactly; empty means no filter on the result.
    if (!filter.result.isEmpty() && !QStringList{"passed", "failed", "canceled"}.contains(filter.result))
        return Fail(EXIT_USAGE, QStringLiteral("--result is passed, failed or canceled, not %1").arg(filter.result));
    filter.mbsnPattern = parser.value(mbsn);
    filter.imeiPattern = parser.value(imei);
    filter.firmwarePrefix = parser.value(firmware);
    // The identity joins the other filters, so --since, --station and the rest also narrow what
    // show finds.
    if (command == QLatin1String("show"))
        filter.identity = args[1];
    StatsGrouping grouping = StatsGrouping::None;
    if (parser.isSet(by) && !ParseStatsGrouping(parser.value(by), grouping))
        return Fail(EXIT_USAGE, QStringLiteral("--by is station, day, hour, firmware or step, not %1").arg(parser.value(by)));

    // The dialect follows whether --db was given, matching the store that OpenStore opens.
    UnitStore store(parser.isSet(db) ? SqlDialect::Postgres : SqlDialect::Sqlite);
    QString error;
    if (!OpenStore(store, parser.value(db), &error))
        return Fail(EXIT_FAILED, error);
    bool ok = false;
    // One select serves list, show and stats.
    const QList<UnitRecord> records = store.select(filter, &ok);
    if (!ok)
        return Fail(EXIT_FAILED, QStringLiteral("the records cannot be read: %1").arg(store.lastError()));

    if (command == QLatin1String("list")) {
        Print(parser.isSet(csv) ? RecordCsv(records) : parser.isSet(json) ? RecordJson(records) : RecordTable(records).toUtf8());
        return EXIT_OK;
    }
    if (command == QLatin1String("show")) {
        if (records.isEmpty())
            return Fail(EXIT_FAILED, QStringLiteral("no unit carries or carried %1").arg(args[1]));
        // Each match is fetched again by id; where find fails, the record from select is used as
        // it is.
        QList<UnitRecord> runs;
        for (const UnitRecord& r : records) {
            UnitRecord whole;
            runs << (store.find(r.id, whole) ? whole : r);
        }
        Print(UnitHistory(runs).toUtf8());
        return EXIT_OK;
    }
    // The text statistics are printed before the page is written, so a failure to write the page
    // still leaves them on stdout and exits 1.
    const UnitStats stats = ComputeUnitStats(records, grouping);
    Print(StatsText(stats).toUtf8());
    if (parser.isSet(html)) {
        QFile page(parser.value(html));
        if (!page.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            page.write(StatsPage(QStringLiteral("Unit records"), stats, HourlyFigures(records))) < 0)
            return Fail(EXIT_FAILED, QStringLiteral("cannot write %1").arg(parser.value(html)));
    }
    return EXIT_OK;
}
