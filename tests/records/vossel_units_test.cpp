// vossel-units as a separate program on a journal of known records, and on
// a line's database: the list's filters and machine formats, a unit's
// history, the figures, the page with charts, and sync.

#include <gtest/gtest.h>

#include <QTimeZone>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include "records/unit_writer.h"
#include "tests/records/records_fixture.h"

namespace {

// Result of one run of the program; exitCode stays -1 when the process did not end normally, so a
// crash never reads as a success or a usage error.
struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Every record's times are minute offsets from this UTC instant, so the filter times ending in Z
// below line up with them: minute 70 is 09:10Z.
const QDateTime Morning = QDateTime(QDate(2026, 12, 13), QTime(8, 0), QTimeZone::utc());

// Builds a record that starts `minute` minutes after Morning and lasts `ms`; its two steps, Open
// Port at 10 ms and `step` at ms - 10, add up to the run time.
UnitRecord RecordOf(const QString& id, const QString& station, int minute, qint64 ms, const QString& result,
               const QString& mbsn, int step = 10, const QString& message = {})
{
    UnitRecord r;
    r.id = id;
    r.station = station;
    r.port = QStringLiteral("COM1");
    r.mode = QStringLiteral("download");
    r.startedAt = Morning.addSecs(60 * minute);
    r.finishedAt = r.startedAt.addMSecs(ms);
    r.result = result;
    r.message = message;
    r.step = step;
    // A passed run keeps its serial in mbsn and any other result keeps it in mbsnBefore, which is
    // what the --mbsn and show cases below tell apart.
    r.mbsn = result == QLatin1String("passed") ? mbsn : QString();
    r.mbsnBefore = result == QLatin1String("passed") ? QString() : mbsn;
    // The IMEI's last digit is minute % 10: minute 75 gives 5, and minute 70 gives 0.
    r.imei[0] = QStringLiteral("49015420323751") + QString::number(minute % 10);
    // "cafe" plus 60 zeros makes a 64-character hex hash, the same for every record.
    r.firmwareSha256 = QStringLiteral("cafe") + QString(60, QLatin1Char('0'));
    r.steps = {{1, QStringLiteral("Open Port"), 10}, {step, QStringLiteral("step"), ms - 10}};
    return r;
}

class VosselUnitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(records.setUp(Backend::Journal));
        auto store = records.openStore();
        // r1 and r2 start before 09:00 and r3 to r6 after it; r2 and r3 share MB002, so that unit
        // has two runs, one failed and one passed.
        const QList<UnitRecord> runs = {
            RecordOf("r1", "A", 0, 10000, "passed", "MB001"),
            RecordOf("r2", "A", 5, 20000, "failed", "MB002", 5, "Verify failed: verify error"),
            RecordOf("r3", "A", 70, 30000, "passed", "MB002"),
            RecordOf("r4", "B", 75, 40000, "failed", "MB004", 5, "Verify failed: verify error"),
            RecordOf("r5", "B", 80, 50000, "failed", "MB005", 2, "Unsupported chip"),
            RecordOf("r6", "B", 85, 60000, "canceled", "MB006", 4),
        };
        for (const UnitRecord& r : runs) {
            // Each record is inserted and then has its serials linked; the failure message comes
            // from the store's lastError.
            ASSERT_TRUE(store->insert(r)) << qPrintable(store->lastError());
            ASSERT_TRUE(store->linkSerials(r));
        }
    }

    // Runs the built program in the fixture's directory, which is where it looks for its database
    // when no --db is given.
    ProgramRun units(const QStringList& args)
    {
        QProcess process;
        process.setWorkingDirectory(records.dir.path());
        process.start(QStringLiteral(VOSSEL_UNITS_PROGRAM), args);
        EXPECT_TRUE(process.waitForFinished(60000));
        // exitCode is only meaningful after a normal exit, so any other exit is reported as -1.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    // Runs "list --json" with the given filters, expects exit code 0, and returns the "id" of each
    // array element in output order.
    QStringList jsonIds(const QStringList& args)
    {
        const ProgramRun r = units(QStringList{"list", "--json"} + args);
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
        QStringList ids;
        for (const QJsonValue& v : QJsonDocument::fromJson(r.out.toUtf8()).array())
            ids << v.toObject()["id"].toString();
        return ids;
    }

    RecordsFixture records;
};

TEST_F(VosselUnitsTest, ListFiltersTheRecordsAndPrintsThemForMachines)
{
    EXPECT_EQ(jsonIds({}), QStringList({"r1", "r2", "r3", "r4", "r5", "r6"}));
    // --since 09:00Z drops r1 (08:00) and r2 (08:05) and keeps minute 70 onward.
    EXPECT_EQ(jsonIds({"--since", "2026-12-13T09:00:00Z"}), QStringList({"r3", "r4", "r5", "r6"}));
    // r2 starts exactly at 08:05, yet only r1 is listed, so a run starting at the --until time is
    // not included.
    EXPECT_EQ(jsonIds({"--until", "2026-12-13T08:05"}), QStringList({"r1"}));
    // Filters combine: station B has r4, r5 and r6, but r6 was canceled.
    EXPECT_EQ(jsonIds({"--station", "B", "--result", "failed"}), QStringList({"r4", "r5"}));
    // MB004 and MB005 sit only in mbsnBefore of failed runs, and MB002 of r2 likewise, so --mbsn
    // matches the mbsn field alone and leaves r1 and r3.
    EXPECT_EQ(jsonIds({"--mbsn", "MB00?"}), QStringList({"r1", "r3"}));
    // The IMEI digits end 0, 5, 0, 5, 0, 5 for r1 to r6, so "*5" leaves r2, r4 and r6.
    EXPECT_EQ(jsonIds({"--imei", "*5"}), QStringList({"r2", "r4", "r6"}));
    // An upper-case CAFE00 still matches the lower-case hash of all six records.
    EXPECT_EQ(jsonIds({"--firmware", "CAFE00"}).size(), 6);
    EXPECT_TRUE(jsonIds({"--firmware", "beef"}).isEmpty());

    const ProgramRun json = units({"list", "--json", "--station", "A"});
    const QJsonObject first = QJsonDocument::fromJson(json.out.toUtf8()).array()[0].toObject();
    // Each JSON object carries one key per column of UnitColumns.
    EXPECT_EQ(first.keys().size(), UnitColumns().size());
    EXPECT_EQ(first["started_at"].toString(), "2026-12-13T08:00:00.000Z");
    EXPECT_EQ(first["step"].toInt(), 10);

    const ProgramRun csv = units({"list", "--csv", "--result", "failed"});
    const QStringList lines = csv.out.trimmed().split('\n');
    // A header line plus the three failed runs r2, r4 and r5.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], UnitColumns().join(','));
    EXPECT_TRUE(lines[1].startsWith("r2,A,COM1,download,")) << qPrintable(lines[1]);

    // An unknown result name and two output formats at once both end with exit code 2, apart from
    // exit code 1 for a unit that is not found.
    EXPECT_EQ(units({"list", "--result", "lost"}).exitCode, 2);
    EXPECT_EQ(units({"list", "--csv", "--json"}).exitCode, 2);
}

TEST_F(VosselUnitsTest, ShowGivesEveryRunOfAUnitOldestFirst)
{
    const ProgramRun r = units({"show", "MB002"});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    // MB002 is r2's mbsnBefore and r3's mbsn, so show finds runs by either field; r2 at minute 5
    // must be printed before r3 at minute 70.
    const qsizetype failed = r.out.indexOf("(record r2)"), passed = r.out.indexOf("(record r3)");
    EXPECT_GE(failed, 0) << qPrintable(r.out);
    EXPECT_GT(passed, failed);
    EXPECT_TRUE(r.out.contains("Verify failed: verify error"));
    EXPECT_TRUE(r.out.contains("steps: Open Port 10 ms")) << qPrintable(r.out);
    EXPECT_FALSE(r.out.contains("(record r1)"));
    EXPECT_EQ(units({"show", "NOSUCHUNIT"}).exitCode, 1);
}

TEST_F(VosselUnitsTest, StatsGiveYieldRunTimesAndFailuresLargestFirstAndAPageWithCharts)
{
    const ProgramRun r = units({"stats", "--by", "station", "--html", "stats.html"});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    // all: 6 runs, 2 passed, 3 failed (a canceled run is no failure), yield 40 %,
    // median 30 s and 95th percentile 60 s (nearest rank).
    EXPECT_TRUE(r.out.contains(QRegularExpression("\\nall\\s+6\\s+\\d+\\s+2\\s+3\\s+40.0 %\\s+30.0 s\\s+60.0 s\\n")))
        << qPrintable(r.out);
    // Station A: r1 and r3 passed and r2 failed, giving 2 of 3, or 66.7 %; the column between runs
    // and passed is not checked.
    EXPECT_TRUE(r.out.contains(QRegularExpression("\\nA\\s+3\\s+\\d+\\s+2\\s+1\\s+66.7 %"))) << qPrintable(r.out);
    // Station B: r4 and r5 failed and r6 was canceled, so its yield is 0.0 %.
    EXPECT_TRUE(r.out.contains(QRegularExpression("\\nB\\s+3\\s+\\d+\\s+0\\s+2\\s+0.0 %"))) << qPrintable(r.out);
    // Failures are counted per message: the Verify message occurs twice (r2, r4) and must come
    // before the chip message, which occurs once (r5).
    const qsizetype verify = r.out.indexOf(QRegularExpression("2\\s+Verify\\s+Verify failed: verify error"));
    const qsizetype chip = r.out.indexOf(QRegularExpression("1\\s+RAMRUN\\s+Unsupported chip"));
    EXPECT_GE(verify, 0) << qPrintable(r.out);
    EXPECT_GT(chip, verify);

    QFile page(QDir(records.dir.path()).filePath("stats.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    // The page must carry exactly three inline SVG charts.
    EXPECT_EQ(html.count("<svg"), 3);
    EXPECT_TRUE(html.contains("Yield per hour"));
    EXPECT_FALSE(html.contains("<script")) << "nothing runs";
    EXPECT_FALSE(html.contains("src=") || html.contains("<link") || html.contains("url(")) << "nothing is fetched";

    // An unknown --by grouping is a usage error, exit code 2.
    EXPECT_EQ(units({"stats", "--by", "week"}).exitCode, 2);
}

TEST_F(VosselUnitsTest, WithoutAJournalItSaysWhereItLooked)
{
    // A fresh empty directory, so no journal exists where the program looks relative to its
    // working directory.
    QTemporaryDir empty;
    QProcess process;
    process.setWorkingDirectory(empty.path());
    process.start(QStringLiteral(VOSSEL_UNITS_PROGRAM), {"list"});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError()).contains("db/units.sqlite does not exist"));
    // Listing must not create the missing database as a side effect.
    EXPECT_FALSE(QFile::exists(empty.filePath("db/units.sqlite")));
}

// The line's records through --db, and sync forwarding what a station's
// journal kept while the line was away.
TEST(VosselUnitsLineTest, SyncForwardsTheJournalOnceAndListReadsTheLine)
{
    RecordsFixture line;
    ASSERT_NO_FATAL_FAILURE(line.setUp(Backend::Line));
    QString error;
    // The line's cluster is stopped before the writer runs, so the three records can only be kept
    // in the station's journal.
    ASSERT_TRUE(line.cluster.stop(&error)) << qPrintable(error);
    {
        UnitWriter writer;
        ASSERT_TRUE(writer.open(line.journalPath(), line.lineUrl(), &error)) << qPrintable(error);
        for (int i = 0; i < 3; ++i)
            writer.submit(RecordOf(QStringLiteral("s%1").arg(i), "A", i, 1000, "passed", QStringLiteral("MB10%1").arg(i)));
        // Flushes while the writer is still in scope, before the cluster comes back.
        writer.flush();
    }
    ASSERT_TRUE(line.cluster.restart(&error)) << qPrintable(error);

    // Passes --db with the line URL ahead of each subcommand; unlike units() in the fixture, it
    // reports exitCode as given, even after an abnormal exit.
    const auto units = [&](const QStringList& args) {
        QProcess process;
        process.setWorkingDirectory(line.dir.path());
        process.start(QStringLiteral(VOSSEL_UNITS_PROGRAM), QStringList{"--db", line.lineUrl()} + args);
        EXPECT_TRUE(process.waitForFinished(60000));
        return ProgramRun{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                          QString::fromUtf8(process.readAllStandardError())};
    };
    const ProgramRun sync = units({"sync"});
    EXPECT_EQ(sync.exitCode, 0) << qPrintable(sync.err);
    EXPECT_TRUE(sync.out.startsWith("forwarded 3 record(s)")) << qPrintable(sync.out);
    // A second sync finds nothing left, so a journal record is forwarded only once.
    EXPECT_TRUE(units({"sync"}).out.startsWith("forwarded 0 record(s)"));

    const ProgramRun list = units({"list", "--json"});
    EXPECT_EQ(QJsonDocument::fromJson(list.out.toUtf8()).array().size(), 3) << qPrintable(list.err);
    // s1 passed, so its serial MB101 is in mbsn and show finds that run on the line.
    EXPECT_TRUE(units({"show", "MB101"}).out.contains("(record s1)"));
}

} // namespace
