/*
 * Computes run statistics over a list of unit records: runs, distinct units, outcome counts,
 * yield, and the median and 95th-percentile run time. These figures are computed for all records
 * and, optionally, for each group, together with failure counts by last step and message. Groups
 * are keyed by text in a QMap, so they come out sorted by key. Pointers into the given list are
 * used only during a call. Run times count only records with both times valid.
 */
#include "records/unit_stats.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "download/download_worker.h"

namespace {

QString StepName(int step)
{
    const QString name = DownloadWorker::StepName(step);
    // An empty step name becomes "-", so no group or failure row has a blank label.
    return name.isEmpty() ? QStringLiteral("-") : name;
}

QString GroupKey(const UnitRecord& r, StatsGrouping grouping)
{
    switch (grouping) {
    case StatsGrouping::None: return {};
    case StatsGrouping::Station: return r.station;
    // Day and hour keys are taken in UTC and sort as text in time order; a start at 18:50:12 UTC
    // lands in the key ending "18:00".
    case StatsGrouping::Day: return r.startedAt.toUTC().toString(QStringLiteral("yyyy-MM-dd"));
    case StatsGrouping::Hour: return r.startedAt.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:00"));
    // Only the first 12 characters of the firmware digest are kept, and records without a digest
    // share "-".
    case StatsGrouping::Firmware: return r.firmwareSha256.isEmpty() ? QStringLiteral("-") : r.firmwareSha256.left(12);
    case StatsGrouping::Step: return StepName(r.step);
    }
    return {};
}

QString UnitKey(const UnitRecord& r)
{
    // Repeat runs of one module count as one unit. The key is the first non-empty one of mbsn, psn
    // and imei0, and only a record with none of them uses its own id.
    for (const QString* key : {&r.mbsn, &r.psn, &r.imei[0]})
        if (!key->isEmpty())
            return *key;
    return r.id;
}

// The value below which `share` of the sorted values lie (nearest rank).
qint64 Percentile(const QList<qint64>& sorted, double share)
{
    if (sorted.isEmpty())
        return 0;
    // With 10 sorted times, share 0.95 gives rank ceil(9.5) = 10, the largest value, and share 0.5
    // gives rank 5, the fifth value. The clamp keeps share 0 at the first value.
    const qsizetype rank = static_cast<qsizetype>(std::ceil(share * sorted.size()));
    return sorted[std::clamp<qsizetype>(rank - 1, 0, sorted.size() - 1)];
}

UnitFigures Figures(const QString& group, const QList<const UnitRecord*>& records)
{
    UnitFigures f;
    f.group = group;
    QSet<QString> units;
    QList<qint64> times;
    for (const UnitRecord* r : records) {
        ++f.runs;
        units.insert(UnitKey(*r));
        if (r->passed())
            ++f.passed;
        else if (r->result == QLatin1String("canceled"))
            ++f.canceled;
        else
            ++f.failed;
        if (r->startedAt.isValid() && r->finishedAt.isValid())
            times << r->runMs();
    }
    f.units = static_cast<int>(units.size());
    // Canceled runs count toward neither side of the yield. With no passed or failed runs, the
    // yield keeps UnitFigures' default.
    if (f.passed + f.failed > 0)
        f.yieldPercent = 100.0 * f.passed / (f.passed + f.failed);
    std::sort(times.begin(), times.end());
    f.medianMs = Percentile(times, 0.5);
    f.p95Ms = Percentile(times, 0.95);
    return f;
}

QList<UnitFigures> Grouped(const QList<UnitRecord>& records, StatsGrouping grouping)
{
    QMap<QString, QList<const UnitRecord*>> groups;
    // The pointers point into `records`, which stays alive until every group's figures are built.
    for (const UnitRecord& r : records)
        groups[GroupKey(r, grouping)] << &r;
    QList<UnitFigures> figures;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        figures << Figures(it.key(), it.value());
    return figures;
}

} // namespace

bool ParseStatsGrouping(const QString& word, StatsGrouping& grouping)
{
    // There is no word for None. An unknown word returns false and leaves `grouping` unchanged.
    static const QHash<QString, StatsGrouping> words = {
        {QStringLiteral("station"), StatsGrouping::Station}, {QStringLiteral("day"), StatsGrouping::Day},
        {QStringLiteral("hour"), StatsGrouping::Hour},       {QStringLiteral("firmware"), StatsGrouping::Firmware},
        {QStringLiteral("step"), StatsGrouping::Step},
    };
    const auto it = words.find(word);
    if (it == words.end())
        return false;
    grouping = *it;
    return true;
}

QList<UnitFigures> HourlyFigures(const QList<UnitRecord>& records)
{
    return Grouped(records, StatsGrouping::Hour);
}

UnitStats ComputeUnitStats(const QList<UnitRecord>& records, StatsGrouping grouping)
{
    UnitStats stats;
    QList<const UnitRecord*> all;
    QHash<QPair<QString, QString>, int> failures;
    for (const UnitRecord& r : records) {
        all << &r;
        if (r.result == QLatin1String("failed"))
            ++failures[{StepName(r.step), r.message}];
        if (r.startedAt.isValid() && r.finishedAt.isValid())
            stats.runTimesMs << r.runMs();
    }
    std::sort(stats.runTimesMs.begin(), stats.runTimesMs.end());
    // The total is one group with an empty name, taken over every record.
    stats.total = Figures(QString(), all);
    if (grouping != StatsGrouping::None)
        stats.groups = Grouped(records, grouping);
    for (auto it = failures.cbegin(); it != failures.cend(); ++it)
        stats.failures << FailureCount{it.key().first, it.key().second, it.value()};
    // The most frequent failures come first. Equal counts are ordered by step name and then by
    // message, so the order does not depend on the hash order.
    std::sort(stats.failures.begin(), stats.failures.end(), [](const FailureCount& a, const FailureCount& b) {
        return a.count != b.count ? a.count > b.count : std::tie(a.step, a.message) < std::tie(b.step, b.message);
    });
    return stats;
}
