// Unit records under load, on real databases:
//  1. 10,000 records through the writer into the SQLite journal (goal < 1 s);
//  2. 64 ports finishing at the same moment, many times over: records lost or
//     doubled (goal 0);
//  3. 8 processes drawing 1,000 serial numbers each from one PostgreSQL at
//     once: distinct numbers (goal 8,000) and the median cost of one draw;
//  4. forwarding 10,000 journalled records to the line after an outage.
//
//   records_bench [--records N] [--processes P] [--draws D]
//
// The PostgreSQL server is a cluster of the benchmark's own in a temporary
// folder; the journal lives in another.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "download/tool_settings.h"
#include "records/database_url.h"
#include "records/serial_draw.h"
#include "records/unit_store.h"
#include "records/unit_writer.h"
#include "tools/postgres_cluster.h"

namespace {

// Builds one passed download record with a fresh random id. The port cycles through COM1 to COM64,
// so n = 65 gives COM2. The mbsn is B followed by n zero-padded to 16 digits, so distinct n always
// give distinct mbsn.
UnitRecord NewRecord(int n)
{
    UnitRecord r;
    r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.station = QStringLiteral("BENCH");
    r.port = QStringLiteral("COM%1").arg(n % 64 + 1);
    r.mode = QStringLiteral("download");
    r.startedAt = QDateTime::currentDateTimeUtc();
    r.finishedAt = r.startedAt.addMSecs(8000);
    r.result = QStringLiteral("passed");
    r.mbsn = QStringLiteral("B%1").arg(n, 16, 10, QLatin1Char('0'));
    r.firmwareSha256 = QString(64, QLatin1Char('a'));
    r.steps = {{1, QStringLiteral("Open Port"), 10},  {2, QStringLiteral("RAMRUN"), 900},
               {4, QStringLiteral("Program"), 6000}, {5, QStringLiteral("Verify"), 800},
               {7, QStringLiteral("Init Factory Data"), 1}, {9, QStringLiteral("Write SN"), 1},
               {10, QStringLiteral("Update Factory Data"), 200}};
    return r;
}

// Reopens the journal with a store of its own and selects every record with an empty filter. It
// returns the count only when the select succeeded and no id repeats. A failed open, a failed read
// or a doubled record all give -1.
int CountRecords(const QString& journal)
{
    UnitStore store(SqlDialect::Sqlite);
    QString error;
    if (!store.openJournal(journal, &error))
        return -1;
    bool ok = false;
    const QList<UnitRecord> records = store.select({}, &ok);
    QSet<QString> ids;
    for (const UnitRecord& r : records)
        ids.insert(r.id);
    return ok && ids.size() == records.size() ? static_cast<int>(records.size()) : -1;
}

// Times a single writer on a fresh journal. The clock starts after the open succeeds and is read
// only after the inner block ends, so the measured span covers the submits, the flush and the
// writer's destruction. The printed ratio scales the time to 10,000 records: for example, 5,000
// records in 0.4 s give 0.4 / 0.5 = 0.80, and anything under 1 meets the goal.
bool WriterThroughput(int count)
{
    QTemporaryDir dir;
    const QString journal = dir.filePath(QStringLiteral("db/units.sqlite"));
    QElapsedTimer clock;
    {
        UnitWriter writer;
        QString error;
        if (!writer.open(journal, {}, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return false;
        }
        clock.start();
        for (int i = 0; i < count; ++i)
            writer.submit(NewRecord(i));
        writer.flush();
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    const int stored = CountRecords(journal);
    std::printf("writer: %d records journalled in %.3f s (%.0f records/s); bound 1 s for 10,000: ratio %.2f; "
                "stored %d\n",
                count, seconds, count / seconds, seconds / (count / 10000.0), stored);
    return stored == count;
}

// Each round starts `ports` threads that all share one writer. Record numbers round * ports + p
// stay unique across rounds: round 2, port 5 of 64 gives 133. Threads are started one at a time,
// but each one spins until every thread of the round has decremented the counter, so the submits
// land together.
bool PortsAtOnce(int ports, int rounds)
{
    QTemporaryDir dir;
    const QString journal = dir.filePath(QStringLiteral("db/units.sqlite"));
    {
        UnitWriter writer;
        QString error;
        if (!writer.open(journal, {}, &error))
            return false;
        for (int round = 0; round < rounds; ++round) {
            // The counter is made fresh for each round. Every thread of the round is waited for
            // before the round's locals go out of scope.
            std::atomic<int> waiting{ports};
            std::vector<std::unique_ptr<QThread>> threads;
            for (int p = 0; p < ports; ++p) {
                // p is captured by value because the loop variable moves on. The counter, the
                // writer and round are captured by reference.
                threads.emplace_back(QThread::create([&, p] {
                    // Every port finishes at the same moment.
                    waiting.fetch_sub(1);
                    while (waiting.load() > 0)
                        QThread::yieldCurrentThread();
                    writer.submit(NewRecord(round * ports + p));
                }));
                threads.back()->start();
            }
            for (auto& t : threads)
                t->wait();
        }
        writer.flush();
    }
    const int stored = CountRecords(journal);
    const int expected = ports * rounds;
    // When the count comes back -1 (a duplicate id or a failed read), the whole expected number is
    // reported as lost or doubled. Otherwise the absolute difference is reported.
    std::printf("%d ports finishing at once, %d times: %d records stored of %d; lost or doubled %d (goal 0)\n", ports,
                rounds, stored, expected, stored < 0 ? expected : std::abs(expected - stored));
    return stored == expected;
}

// The child's part of the draw: `draws` generated PSNs reserved in the line,
// one per line on stdout, then the median cost in microseconds on stderr, on a
// line of its own after a mark: the server's notices reach stderr too.
constexpr const char* MedianMark = "median-us";

// Runs in a child process. The child opens the line database and times each reservation in
// microseconds, including a failed one. It stops with exit code 1 at the first empty number. The
// median is element size / 2 of the sorted costs; for 1,000 draws that is index 500, the upper of
// the two middle values.
int DrawChild(const QString& url, int draws, const QString& station)
{
    DatabaseUrl line;
    QString error;
    UnitStore store(SqlDialect::Postgres);
    if (!DatabaseUrl::Parse(url, line, &error) || !store.openLine(line, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    ToolSettings settings(ToolSettings::DownloadMode);
    std::vector<qint64> costs;
    for (int i = 0; i < draws; ++i) {
        QElapsedTimer clock;
        clock.start();
        // The candidate PSN comes from the download-mode settings and is reserved under this
        // child's station. An empty result means the reservation failed and error is set.
        const QString number = ReserveSerial(store, QStringLiteral("psn"), settings.generateSn(20), station, &error);
        costs.push_back(clock.nsecsElapsed() / 1000);
        if (number.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("%s\n", qPrintable(number));
    }
    std::sort(costs.begin(), costs.end());
    std::fprintf(stderr, "%s %lld\n", MedianMark, static_cast<long long>(costs[costs.size() / 2]));
    return 0;
}

// The median a draw child printed, or -1 when its stderr holds none.
double ChildMedian(const QByteArray& stderrText)
{
    // The lines are scanned from the last backwards, so the last mark wins. The mark includes its
    // trailing space, so a line reading median-us 412 yields 412.
    const QString mark = QString::fromLatin1(MedianMark) + QLatin1Char(' ');
    const QStringList lines = QString::fromLatin1(stderrText).split(QLatin1Char('\n'));
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (line->startsWith(mark))
            return line->mid(mark.size()).toDouble();
    return -1;
}

// Starts `processes` copies of this program in child mode on one fresh database, then waits for
// each in turn for up to 600 s. Every line of stdout is counted as a drawn number. The elapsed
// time runs from the first start until the last child has been read.
bool DrawAtOnce(PostgresCluster& cluster, int processes, int draws)
{
    QString error;
    if (!cluster.createDatabase(QStringLiteral("draw"), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    const QString url = cluster.url(QStringLiteral("draw"));
    {
        // The schema first, so that the draws time reservations only.
        DatabaseUrl line;
        UnitStore store(SqlDialect::Postgres);
        if (!DatabaseUrl::Parse(url, line, &error) || !store.openLine(line, &error))
            return false;
    }
    std::vector<std::unique_ptr<QProcess>> children;
    QElapsedTimer clock;
    clock.start();
    for (int p = 0; p < processes; ++p) {
        children.push_back(std::make_unique<QProcess>());
        // Each child gets its own station, S0, S1 and so on.
        children.back()->start(QCoreApplication::applicationFilePath(),
                               {QStringLiteral("--draw-child"), url, QString::number(draws), QStringLiteral("S%1").arg(p)});
    }
    QStringList numbers;
    std::vector<double> medians;
    bool ok = true;
    for (auto& child : children) {
        // ok is placed last so that every child is still waited for and read after an earlier one
        // has failed.
        ok = child->waitForFinished(600000) && child->exitCode() == 0 && ok;
        numbers += QString::fromLatin1(child->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        medians.push_back(ChildMedian(child->readAllStandardError()));
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::sort(medians.begin(), medians.end());
    // A number drawn twice lowers the distinct count below the drawn count. With 8 processes of
    // 1,000 draws the goal is 8,000.
    const int distinct = static_cast<int>(QSet<QString>(numbers.begin(), numbers.end()).size());
    // A child that printed no mark contributes -1, which sorts first. processes is at least 1, so
    // the middle index is always valid.
    std::printf("%d processes drawing %d serial numbers each from one PostgreSQL: %d drawn, %d distinct (goal %d) in "
                "%.2f s; median cost of a draw %.0f us (median of the processes' medians)\n",
                processes, draws, static_cast<int>(numbers.size()), distinct, processes * draws, seconds,
                medians[medians.size() / 2]);
    return ok && distinct == processes * draws;
}

// The first forward must succeed on an empty journal before the server is stopped. While the
// server is down, the submitted records can only be journalled. After the restart, the timed
// forward must send all of them, and a second forward must find 0, so no record is sent twice.
bool ForwardAfterOutage(PostgresCluster& cluster, int count)
{
    QString error;
    if (!cluster.createDatabase(QStringLiteral("forward"), &error))
        return false;
    QTemporaryDir dir;
    UnitWriter writer;
    if (!writer.open(dir.filePath(QStringLiteral("db/units.sqlite")), cluster.url(QStringLiteral("forward")), &error) ||
        writer.forward(&error) < 0 || !cluster.stop(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    for (int i = 0; i < count; ++i)
        writer.submit(NewRecord(i));
    writer.flush();
    if (!cluster.restart(&error))
        return false;
    QElapsedTimer clock;
    clock.start();
    const int forwarded = writer.forward(&error);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const int again = writer.forward(&error);
    std::printf("forwarding after an outage: %d of %d journalled records in %.2f s (%.0f records/s); "
                "a second forward found %d\n",
                forwarded, count, seconds, forwarded / seconds, again);
    return forwarded == count && again == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // Child mode is recognised before option parsing and needs exactly four arguments.
    if (args.value(0) == QLatin1String("--draw-child") && args.size() == 4)
        return DrawChild(args[1], args[2].toInt(), args[3]);
    int records = 10000, processes = 8, draws = 1000;
    // Options are read in pairs and unknown names are skipped. An odd argument count is rejected
    // below, and a value that is not a number parses as 0, which fails the check against 1.
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--records"))
            records = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--processes"))
            processes = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--draws"))
            draws = args[i + 1].toInt();
    }
    if (args.size() % 2 != 0 || records < 1 || processes < 1 || draws < 1) {
        std::fprintf(stderr, "usage: records_bench [--records N] [--processes P] [--draws D]\n");
        return 2;
    }
    // Each result is combined after the call, so every benchmark still runs after an earlier one
    // fails. The ports test is fixed at 64 ports for 50 rounds, that is 3,200 records.
    bool ok = WriterThroughput(records);
    ok = PortsAtOnce(64, 50) && ok;
    PostgresCluster cluster;
    QString error;
    if (!cluster.start(&error)) {
        std::fprintf(stderr, "records_bench: no PostgreSQL server: %s\n", qPrintable(error));
        return 1;
    }
    ok = DrawAtOnce(cluster, processes, draws) && ok;
    ok = ForwardAfterOutage(cluster, records) && ok;
    return ok ? 0 : 1;
}
