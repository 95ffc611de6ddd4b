// The writer thread on real databases: records from many threads at once are
// journalled once each; with a line, every record reaches the line exactly
// once, also across an outage of the server and a forward repeated after a
// crash; a journal that is locked or no database is refused with a reason.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>
#include <thread>
#include <vector>

#include "download/factory_identity.h"
#include "records/unit_records.h"
#include "records/unit_writer.h"
#include "tests/records/records_fixture.h"
#include "tests/support/scoped_state.h"

namespace {

UnitRecord NewRecord(int n)
{
    UnitRecord r;
    r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.station = QStringLiteral("S1");
    r.port = QStringLiteral("COM%1").arg(n % 64);
    r.startedAt = QDateTime::currentDateTimeUtc();
    r.finishedAt = r.startedAt.addMSecs(n);
    r.result = n % 7 ? QStringLiteral("passed") : QStringLiteral("failed");
    r.mbsn = QStringLiteral("MB%1").arg(n, 8, 10, QLatin1Char('0'));
    r.steps = {{1, QStringLiteral("Open Port"), 3}, {2, QStringLiteral("RAMRUN"), n}};
    return r;
}

void ExpectEachOnce(const QStringList& stored, const QStringList& submitted)
{
    EXPECT_EQ(stored.size(), submitted.size());
    EXPECT_EQ(QSet<QString>(stored.begin(), stored.end()), QSet<QString>(submitted.begin(), submitted.end()));
}

class UnitWriterTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(records.setUp(GetParam()));
        QString error;
        ASSERT_TRUE(writer.open(records.journalPath(), line() ? records.lineUrl() : QString(), &error))
            << qPrintable(error);
    }

    bool line() const { return GetParam() == Backend::Line; }

    QStringList submitFromThreads(int threads, int each)
    {
        std::vector<QStringList> ids(threads);
        // Standard threads: their join orders each thread's ids before the
        // reads below, also for the thread sanitizer.
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([this, t, each, &ids] {
                for (int i = 0; i < each; ++i) {
                    const UnitRecord r = NewRecord(t * each + i);
                    ids[t] << r.id;
                    writer.submit(r);
                }
            });
        }
        QStringList all;
        for (int t = 0; t < threads; ++t) {
            workers[t].join();
            all += ids[t];
        }
        return all;
    }

    RecordsFixture records;
    UnitWriter writer;
};

TEST_P(UnitWriterTest, RecordsFromManyPortsAtOnceAreJournalledAndForwardedOnceEach)
{
    const QStringList submitted = submitFromThreads(8, 50);
    writer.flush();

    UnitStore journal(SqlDialect::Sqlite);
    QString error;
    ASSERT_TRUE(journal.openJournal(records.journalPath(), &error)) << qPrintable(error);
    ExpectEachOnce(RecordIds(journal), submitted);
    if (line()) {
        ExpectEachOnce(RecordIds(*records.openStore()), submitted);
        bool ok = false;
        EXPECT_TRUE(journal.queuedForLine(10, &ok).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, UnitWriterTest, ::testing::Values(Backend::Journal, Backend::Line), BackendName);

class LineOutageTest : public UnitWriterTest {};

TEST_P(LineOutageTest, RecordsOfAnOutageAreForwardedOnceWhenTheServerAnswersAgain)
{
    for (int i = 0; i < 5; ++i)
        writer.submit(NewRecord(i));
    writer.flush();
    QString error;
    ASSERT_TRUE(records.cluster.stop(&error)) << qPrintable(error);

    QStringList during;
    for (int i = 0; i < 20; ++i) {
        const UnitRecord r = NewRecord(100 + i);
        during << r.id;
        writer.submit(r);
    }
    writer.flush();
    EXPECT_EQ(writer.forward(&error), -1);
    EXPECT_TRUE(error.contains(QStringLiteral("line database"))) << qPrintable(error);

    ASSERT_TRUE(records.cluster.restart(&error)) << qPrintable(error);
    EXPECT_EQ(writer.forward(&error), 20) << qPrintable(error);
    EXPECT_EQ(writer.forward(&error), 0) << "a second forward has nothing left";

    // A crash between the line's commit and the journal's: the outbox still
    // names records the line holds already.
    {
        UnitStore journal(SqlDialect::Sqlite);
        ASSERT_TRUE(journal.openJournal(records.journalPath(), &error));
        for (const QString& id : during)
            ASSERT_TRUE(journal.queueForLine(id));
    }
    EXPECT_EQ(writer.forward(&error), 0) << qPrintable(error);
    const QStringList onLine = RecordIds(*records.openStore());
    EXPECT_EQ(onLine.size(), 25);
    EXPECT_EQ(QSet<QString>(onLine.begin(), onLine.end()).size(), 25);
    for (const QString& id : during)
        EXPECT_TRUE(onLine.contains(id));
}

INSTANTIATE_TEST_SUITE_P(Line, LineOutageTest, ::testing::Values(Backend::Line), BackendName);

struct BadJournalCase {
    const char* name;
    bool locked;       // else a file that is no database
    const char* reason;
};

class BadJournalTest : public ::testing::TestWithParam<BadJournalCase> {};

TEST_P(BadJournalTest, AJournalThatCannotBeUsedIsRefusedWithItsReason)
{
    const BadJournalCase& c = GetParam();
    RecordsFixture records;
    ASSERT_NO_FATAL_FAILURE(records.setUp(Backend::Journal));
    QString error;
    std::unique_ptr<UnitStore> holder;
    if (c.locked) {
        holder = records.openStore();
        ASSERT_TRUE(holder->begin());
        ASSERT_TRUE(holder->reserve(QStringLiteral("mbsn"), QStringLiteral("1"), QStringLiteral("S")) ==
                    Reservation::Reserved);
        // The write lock stays with the holder until it ends its transaction.
    } else {
        QFile file(records.journalPath());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
    }
    UnitWriter writer;
    EXPECT_FALSE(writer.open(records.journalPath(), QString(), &error));
    EXPECT_TRUE(error.contains(records.journalPath())) << qPrintable(error);
    EXPECT_TRUE(error.contains(QLatin1String(c.reason), Qt::CaseInsensitive)) << qPrintable(error);
    if (holder)
        holder->rollback();
}

INSTANTIATE_TEST_SUITE_P(Journals, BadJournalTest,
                         ::testing::Values(BadJournalCase{"Locked", true, "locked"},
                                           BadJournalCase{"NoDatabase", false, "not a database"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// With a line configured but away, a run that needs fresh numbers does not
// start (it never falls back to unchecked numbers), nor does one whose typed
// numbers cannot be checked.
TEST(LineAwayTest, FreshAndTypedNumbersAreRefusedWithAReasonWhileTheLineIsAway)
{
    RecordsFixture line;
    ASSERT_NO_FATAL_FAILURE(line.setUp(Backend::Line));
    const vtest::ScopedCurrentDir restored;
    QDir::setCurrent(line.dir.path());
    {
        UnitRecords records;
        QString error;
        ASSERT_TRUE(records.open(QStringLiteral("S1"), line.lineUrl(), &error)) << qPrintable(error);
        QString mbsn = QStringLiteral("20261213120000123"), psn;
        EXPECT_EQ(records.reserveGenerated(mbsn, psn), QString());
        EXPECT_EQ(mbsn, QStringLiteral("20261213120000123"));

        ASSERT_TRUE(line.cluster.stop(&error)) << qPrintable(error);
        mbsn = QStringLiteral("20261213120000124");
        const QString refusal = records.reserveGenerated(mbsn, psn);
        EXPECT_TRUE(refusal.startsWith(QStringLiteral("No serial numbers: the line database"))) << qPrintable(refusal);
        const QString typed = records.checkTyped(QStringLiteral("MB1"), QString(), FactoryIdentity());
        EXPECT_TRUE(typed.startsWith(QStringLiteral("Serial numbers cannot be checked"))) << qPrintable(typed);
        EXPECT_EQ(records.checkTyped(QString(), QString(), FactoryIdentity()), QString())
            << "a run without numbers needs no line";
    }
}

} // namespace
