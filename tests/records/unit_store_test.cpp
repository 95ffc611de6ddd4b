// Unit records on a real SQLite file and a real PostgreSQL server: a record
// and its steps read back whole, once per id; serial numbers are reserved
// once across stations; passed units own their numbers; the filters of the
// record lists; the schema's versions.

#include <gtest/gtest.h>

#include <QTimeZone>
#include <QSet>
#include <QThread>

#include "records/serial_draw.h"
#include "tests/records/records_fixture.h"

namespace {

UnitRecord SampleRecord(const QString& id, const QString& station, const QString& result, const QString& mbsn,
                        const QDateTime& started)
{
    UnitRecord r;
    r.id = id;
    r.station = station;
    r.port = QStringLiteral("COM3");
    r.mode = QStringLiteral("download");
    r.toolVersion = QStringLiteral("v02.01.01");
    r.operatorName = QStringLiteral("ada");
    r.startedAt = started;
    r.finishedAt = started.addMSecs(8123);
    r.result = result;
    r.code = result == QLatin1String("passed") ? 0 : -1000;
    r.message = result == QLatin1String("passed") ? QString() : QStringLiteral("Verify failed: verify error");
    r.step = 10;
    r.chipId = QStringLiteral("0x88090001");
    r.mbsn = mbsn;
    r.psn = QStringLiteral("PSN-") + mbsn;
    r.imei[0] = QStringLiteral("490154203237518");
    r.imei[3] = QStringLiteral("356938035643809");
    r.btAddress = QStringLiteral("0011223344AA");
    r.stationFlags = QStringLiteral("FT:passed");
    r.mbsnBefore = QStringLiteral("OLD") + mbsn;
    r.imeiBefore[1] = QStringLiteral("352099001761481");
    r.stationFlagsBefore = QStringLiteral("SMT:passed CAL:failed");
    r.firmwareSha256 = QStringLiteral("ab12cd") + QString(58, QLatin1Char('0'));
    r.lodSha256 = QStringLiteral("ef34") + QString(60, QLatin1Char('1'));
    r.cfpSha256 = QString(64, QLatin1Char('c'));
    r.steps = {{1, QStringLiteral("Open Port"), 12}, {2, QStringLiteral("RAMRUN"), 900}, {4, QStringLiteral("Program"), 5000},
               {5, QStringLiteral("Verify"), 700}, {4, QStringLiteral("Program"), 4900}};
    return r;
}

const QDateTime Noon = QDateTime(QDate(2026, 12, 13), QTime(12, 0, 0, 250), QTimeZone::utc());

class UnitStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(records.setUp(GetParam()));
        store = records.openStore();
        ASSERT_TRUE(store->isOpen());
    }

    void add(const UnitRecord& r)
    {
        ASSERT_TRUE(store->insert(r)) << qPrintable(store->lastError());
        ASSERT_TRUE(store->linkSerials(r)) << qPrintable(store->lastError());
    }

    RecordsFixture records;
    std::unique_ptr<UnitStore> store;
};

TEST_P(UnitStoreTest, ARecordReadsBackWholeWithItsStepsAndIsStoredOnceByItsId)
{
    const UnitRecord written = SampleRecord(QStringLiteral("5f0c1d2e-0000-4000-8000-000000000001"),
                                            QStringLiteral("LINE1-A"), QStringLiteral("failed"), QStringLiteral("MB001"), Noon);
    bool inserted = false;
    ASSERT_TRUE(store->insert(written, &inserted)) << qPrintable(store->lastError());
    EXPECT_TRUE(inserted);
    UnitRecord again = written;
    again.message = QStringLiteral("a second copy");
    ASSERT_TRUE(store->insert(again, &inserted));
    EXPECT_FALSE(inserted);

    UnitRecord read;
    ASSERT_TRUE(store->find(written.id, read));
    EXPECT_EQ(UnitValues(read), UnitValues(written));
    ASSERT_EQ(read.steps.size(), written.steps.size());
    for (int i = 0; i < read.steps.size(); ++i) {
        EXPECT_EQ(read.steps[i].step, written.steps[i].step);
        EXPECT_EQ(read.steps[i].name, written.steps[i].name);
        EXPECT_EQ(read.steps[i].ms, written.steps[i].ms);
    }
    bool ok = false;
    EXPECT_EQ(store->select({}, &ok).size(), 1);
    EXPECT_TRUE(ok);
}

TEST_P(UnitStoreTest, APassedUnitOwnsItsSerialNumbersAndAFailedOneDoesNot)
{
    add(SampleRecord(QStringLiteral("u-passed"), QStringLiteral("A"), QStringLiteral("passed"), QStringLiteral("MB100"), Noon));
    add(SampleRecord(QStringLiteral("u-failed"), QStringLiteral("A"), QStringLiteral("failed"), QStringLiteral("MB200"), Noon));
    bool ok = false;
    EXPECT_EQ(store->owner(QStringLiteral("mbsn"), QStringLiteral("MB100"), &ok), QStringLiteral("u-passed"));
    EXPECT_EQ(store->owner(QStringLiteral("psn"), QStringLiteral("PSN-MB100"), &ok), QStringLiteral("u-passed"));
    EXPECT_EQ(store->owner(QStringLiteral("mbsn"), QStringLiteral("MB200"), &ok), QString());
    EXPECT_TRUE(ok);
    // A reserved number that no unit has passed with yet belongs to nobody.
    EXPECT_EQ(store->reserve(QStringLiteral("mbsn"), QStringLiteral("MB300"), QStringLiteral("A")), Reservation::Reserved);
    EXPECT_EQ(store->owner(QStringLiteral("mbsn"), QStringLiteral("MB300"), &ok), QString());
}

struct DrawCase {
    const char* name;
    QStringList taken;  // reserved before the draw
    QString candidate;
    QString drawn;      // empty: none is free
};

class SerialDrawTest : public UnitStoreTest {};

TEST_P(SerialDrawTest, ATakenNumberGivesWayToTheNextFreeOneOfTheSamePattern)
{
    const DrawCase cases[] = {
        {"FreeCandidateIsKept", {"0000000042"}, "0000000041", "0000000041"},
        {"TakenCandidateMovesOn", {"0000000041"}, "0000000041", "0000000042"},
        {"ARunOfTakenNumbersIsSkippedInOneGo", {"0000000041", "0000000042", "0000000043", "0000000045"}, "0000000041",
         "0000000044"},
        {"TheRightmostDigitsWrapToZero", {"98", "99", "00"}, "98", "01"},
        {"EveryNumberTakenGivesNone", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, "7", ""},
        {"AnotherWidthDoesNotCount", {"0041", "000041"}, "00041", "00041"},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString kind = QStringLiteral("mbsn");
        for (const QString& n : c.taken)
            ASSERT_EQ(store->reserve(kind, n, QStringLiteral("other")), Reservation::Reserved)
                << qPrintable(n) << ": " << qPrintable(store->lastError());
        QString error;
        EXPECT_EQ(ReserveSerial(*store, kind, c.candidate, QStringLiteral("here"), &error), c.drawn) << qPrintable(error);
        if (c.drawn.isEmpty()) {
            EXPECT_FALSE(error.isEmpty());
        }
        // The next case starts from an empty table.
        ASSERT_TRUE(records.exec(QStringLiteral("DELETE FROM serials")));
    }
}

TEST_P(SerialDrawTest, TwoStationsReservingTheSameNumbersAtOnceNeverGetTheSameOne)
{
    constexpr int Draws = 200;
    QStringList drawnHere, drawnThere;
    const auto draw = [](UnitStore& s, const QString& station, QStringList* out) {
        for (int i = 0; i < Draws; ++i)
            *out << ReserveSerial(s, QStringLiteral("psn"), QStringLiteral("2026121312000%1").arg(i % 10), station,
                                  nullptr);
    };
    // The other station on a connection of its own, made and used on its own thread.
    std::unique_ptr<QThread> there(QThread::create([&] {
        auto other = records.openStore();
        draw(*other, QStringLiteral("B"), &drawnThere);
    }));
    there->start();
    draw(*store, QStringLiteral("A"), &drawnHere);
    there->wait();

    const QStringList all = drawnHere + drawnThere;
    EXPECT_FALSE(all.contains(QString()));
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), 2 * Draws);
}

TEST_P(UnitStoreTest, ListsFilterByTimeStationResultPatternsAndIdentity)
{
    add(SampleRecord(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("passed"), QStringLiteral("MB-1001"), Noon));
    add(SampleRecord(QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("failed"), QStringLiteral("MB-2002"),
                     Noon.addSecs(3600)));
    UnitRecord c = SampleRecord(QStringLiteral("c"), QStringLiteral("B"), QStringLiteral("passed"),
                                QStringLiteral("XY-1003"), Noon.addDays(1));
    c.imei[0] = QStringLiteral("111111111111116");
    c.firmwareSha256 = QString(64, QLatin1Char('9'));
    c.lodSha256.clear();
    add(c);

    struct FilterCase {
        const char* name;
        UnitFilter filter;
        QStringList ids;
    };
    UnitFilter since, until, station, result, mbsn, imei, firmware, identity, newest;
    since.since = Noon.addSecs(1);
    until.until = Noon.addSecs(3600);
    station.station = QStringLiteral("B");
    result.result = QStringLiteral("failed");
    mbsn.mbsnPattern = QStringLiteral("MB-?00*");
    imei.imeiPattern = QStringLiteral("1111*");
    firmware.firmwarePrefix = QStringLiteral("EF34");
    identity.identity = QStringLiteral("OLDMB-2002");
    newest.newestFirst = true;
    newest.limit = 2;
    const FilterCase cases[] = {
        {"Since", since, {"b", "c"}},        {"Until", until, {"a"}},       {"Station", station, {"c"}},
        {"Result", result, {"b"}},           {"Mbsn", mbsn, {"a", "b"}},    {"Imei", imei, {"c"}},
        {"FirmwarePrefix", firmware, {"a", "b"}}, {"Identity", identity, {"b"}}, {"NewestFirst", newest, {"c", "b"}},
    };
    for (const FilterCase& fc : cases) {
        bool ok = false;
        QStringList ids;
        for (const UnitRecord& r : store->select(fc.filter, &ok))
            ids << r.id;
        EXPECT_TRUE(ok) << fc.name << ": " << qPrintable(store->lastError());
        EXPECT_EQ(ids, fc.ids) << fc.name;
    }
}

TEST_P(UnitStoreTest, ReopeningKeepsTheRecordsAndADatabaseOfANewerSchemaIsRefused)
{
    add(SampleRecord(QStringLiteral("kept"), QStringLiteral("A"), QStringLiteral("passed"), QStringLiteral("MB1"), Noon));
    store.reset();
    store = records.openStore();
    UnitRecord read;
    EXPECT_TRUE(store->find(QStringLiteral("kept"), read));
    ASSERT_TRUE(records.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(UnitSchemaVersion() + 1)));
    store.reset();

    UnitStore newer(GetParam() == Backend::Journal ? SqlDialect::Sqlite : SqlDialect::Postgres);
    QString error;
    if (GetParam() == Backend::Journal) {
        EXPECT_FALSE(newer.openJournal(records.journalPath(), &error));
    } else {
        DatabaseUrl url;
        ASSERT_TRUE(DatabaseUrl::Parse(records.lineUrl(), url, &error));
        EXPECT_FALSE(newer.openLine(url, &error));
    }
    EXPECT_TRUE(error.contains(QStringLiteral("schema version %1").arg(UnitSchemaVersion() + 1))) << qPrintable(error);
}

INSTANTIATE_TEST_SUITE_P(Backends, UnitStoreTest, ::testing::Values(Backend::Journal, Backend::Line), BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, SerialDrawTest, ::testing::Values(Backend::Journal, Backend::Line), BackendName);

struct UrlCase {
    const char* name;
    QString text;
    bool ok;
    QString host;
    int port;
    QString database;
};

class DatabaseUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(DatabaseUrlTest, TheLibpqFormsAreReadAndOthersRefusedWithAReason)
{
    const UrlCase& c = GetParam();
    DatabaseUrl url;
    QString error;
    ASSERT_EQ(DatabaseUrl::Parse(c.text, url, &error), c.ok) << qPrintable(error);
    if (!c.ok) {
        EXPECT_FALSE(error.isEmpty());
        return;
    }
    EXPECT_EQ(url.user, QStringLiteral("line"));
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.database, c.database);
    EXPECT_FALSE(url.display().contains(QStringLiteral("secret")));
}

INSTANTIATE_TEST_SUITE_P(
    Urls, DatabaseUrlTest,
    ::testing::Values(UrlCase{"HostAndPort", "postgresql://line:secret@db.example:6543/units", true, "db.example", 6543, "units"},
                      UrlCase{"DefaultPort", "postgresql://line@10.0.0.5/units", true, "10.0.0.5", 5432, "units"},
                      UrlCase{"SocketFolder", "postgresql://line@/units?host=/run/postgresql&port=5433", true,
                              "/run/postgresql", 5433, "units"},
                      UrlCase{"OtherScheme", "mysql://line@db/units", false, {}, 0, {}},
                      UrlCase{"NoDatabase", "postgresql://line@db/", false, {}, 0, {}},
                      UrlCase{"NoHostNorSocket", "postgresql://line@/units", false, {}, 0, {}},
                      UrlCase{"BadPort", "postgresql://line@/units?host=/tmp&port=fifty", false, {}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
