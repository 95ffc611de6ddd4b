/*
 * Turns unit records and their statistics into plain text for a person. RecordTable and StatsText
 * build rows of string cells, header row first, and lay them out through Aligned. UnitHistory
 * writes several indented lines per run instead. Dash and Seconds give all three the same look for
 * empty fields and millisecond durations.
 */
#include "cli/units_output.h"

#include <algorithm>

namespace {

// Columns padded to their widest cell; the last one is not padded.
QString Aligned(const QList<QStringList>& rows)
{
    // Rows may differ in length; widths grows as longer rows appear. Example: rows {"ab","c"} and
    // {"abcd"} give widths [4, 1].
    QList<int> widths;
    for (const QStringList& row : rows)
        for (int c = 0; c < row.size(); ++c) {
            if (widths.size() <= c)
                widths << 0;
            widths[c] = std::max(widths[c], static_cast<int>(row[c].size()));
        }
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        for (int c = 0; c < row.size(); ++c)
            line += c + 1 == row.size() ? row[c] : row[c].leftJustified(widths[c]) + QStringLiteral("  ");
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text;
}

QString Dash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// One decimal: 1500 ms gives "1.5 s" and 1234 ms gives "1.2 s".
QString Seconds(qint64 ms)
{
    return QString::number(ms / 1000.0, 'f', 1) + QStringLiteral(" s");
}

} // namespace

QString RecordTable(const QList<UnitRecord>& records)
{
    QList<QStringList> rows{{QStringLiteral("started (UTC)"), QStringLiteral("station"), QStringLiteral("port"),
                             QStringLiteral("result"), QStringLiteral("mbsn"), QStringLiteral("psn"),
                             QStringLiteral("imei0"), QStringLiteral("time"), QStringLiteral("message")}};
    for (const UnitRecord& r : records)
        rows << QStringList{r.startedAt.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), r.station, r.port,
                            r.result, Dash(r.mbsn), Dash(r.psn), Dash(r.imei[0]), Seconds(r.runMs()), r.message};
    // An empty list still prints the header and "0 record(s)".
    return Aligned(rows) + QStringLiteral("%1 record(s)\n").arg(records.size());
}

QString UnitHistory(const QList<UnitRecord>& runs)
{
    QString text;
    for (const UnitRecord& r : runs) {
        // The message and its two spaces appear only when there is a message; the record id always
        // ends the line.
        text += QStringLiteral("%1  %2 %3 %4  %5%6\n")
                    .arg(IsoUtc(r.startedAt), r.station, r.port, r.result,
                         r.message.isEmpty() ? QString() : r.message + QStringLiteral("  "),
                         QStringLiteral("(record %1)").arg(r.id));
        text += QStringLiteral("  before: mbsn %1, psn %2, imei %3, flags %4\n")
                    .arg(Dash(r.mbsnBefore), Dash(r.psnBefore), Dash(r.imeiBefore[0]), Dash(r.stationFlagsBefore));
        text += QStringLiteral("  after:  mbsn %1, psn %2, imei %3, flags %4\n")
                    .arg(Dash(r.mbsn), Dash(r.psn), Dash(r.imei[0]), Dash(r.stationFlags));
        text += QStringLiteral("  firmware %1, chip %2, operator %3, %4 %5\n")
                    .arg(Dash(r.firmwareSha256.left(16)), Dash(r.chipId), Dash(r.operatorName), r.mode, r.toolVersion);
        QStringList steps;
        for (const UnitStep& s : r.steps)
            steps << QStringLiteral("%1 %2 ms").arg(s.name).arg(s.ms);
        text += QStringLiteral("  steps: %1\n").arg(steps.isEmpty() ? QStringLiteral("-") : steps.join(QStringLiteral(", ")));
    }
    return text;
}

QString StatsText(const UnitStats& stats)
{
    QList<QStringList> rows{{QStringLiteral("group"), QStringLiteral("runs"), QStringLiteral("units"),
                             QStringLiteral("passed"), QStringLiteral("failed"), QStringLiteral("yield"),
                             QStringLiteral("median"), QStringLiteral("p95")}};
    // The total comes first, then the groups; an empty group name prints as "all".
    for (const UnitFigures& f : QList<UnitFigures>{stats.total} + stats.groups)
        rows << QStringList{f.group.isEmpty() ? QStringLiteral("all") : f.group, QString::number(f.runs),
                            QString::number(f.units), QString::number(f.passed), QString::number(f.failed),
                            QString::number(f.yieldPercent, 'f', 1) + QStringLiteral(" %"), Seconds(f.medianMs),
                            Seconds(f.p95Ms)};
    QString text = Aligned(rows);
    // The failure table is printed only when there are failures, after a blank line.
    if (stats.failures.isEmpty())
        return text;
    QList<QStringList> failures{{QStringLiteral("failures"), QStringLiteral("step"), QStringLiteral("text")}};
    for (const FailureCount& f : stats.failures)
        failures << QStringList{QString::number(f.count), f.step, f.message};
    return text + QLatin1Char('\n') + Aligned(failures);
}
