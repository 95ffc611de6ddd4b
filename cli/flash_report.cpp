/*
 * Renders a batch's PortOutcome list in two ways: SummaryTable as an aligned text table, and
 * JsonReport as an indented JSON document with per-port details and a batch-wide passed flag. Both
 * keep the caller's order of outcomes and name steps through DownloadWorker::StepName. The table
 * shows "-" for an empty step name, while the JSON keeps the empty string. The helpers in the
 * anonymous namespace each format one value.
 */
#include "cli/flash_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "download/download_worker.h"

namespace {

QString StepText(int step)
{
    const QString name = DownloadWorker::StepName(step);
    return name.isEmpty() ? QStringLiteral("-") : name;
}

// One decimal place: 1234 ms gives "1.2 s" and 999 ms gives "1.0 s".
QString Seconds(qint64 ms)
{
    return QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'f', 1);
}

QJsonArray StepArray(const QList<StepSpan>& steps)
{
    QJsonArray array;
    for (const StepSpan& s : steps)
        array.append(QJsonObject{{QStringLiteral("step"), s.step},
                                 {QStringLiteral("name"), DownloadWorker::StepName(s.step)},
                                 {QStringLiteral("startMs"), s.startMs},
                                 {QStringLiteral("endMs"), s.endMs}});
    return array;
}

// {"code", "text", "address": "0x..." or null}
QJsonObject CauseObject(const PortCause& cause)
{
    // The address is padded to eight hex digits, so 0x1f00 becomes "0x00001f00". An empty optional
    // gives JSON null rather than leaving the key out.
    const QJsonValue address = cause.address
                                   ? QJsonValue(QStringLiteral("0x%1").arg(*cause.address, 8, 16, QLatin1Char('0')))
                                   : QJsonValue(QJsonValue::Null);
    return QJsonObject{{QStringLiteral("code"), cause.code},
                       {QStringLiteral("text"), cause.text},
                       {QStringLiteral("address"), address}};
}

} // namespace

QString SummaryTable(const QList<PortOutcome>& outcomes)
{
    const QStringList heads = {QStringLiteral("port"), QStringLiteral("chip"), QStringLiteral("step"),
                               QStringLiteral("result"), QStringLiteral("time"), QStringLiteral("failure")};
    // The header row is measured along with the data, so no column is narrower than its heading.
    QList<QStringList> rows{heads};
    for (const PortOutcome& o : outcomes)
        rows << QStringList{o.port, o.chip.isEmpty() ? QStringLiteral("-") : o.chip, StepText(o.step),
                            ResultWord(o.result), Seconds(o.timeMs), o.message};
    QList<int> widths(heads.size(), 0);
    for (const QStringList& row : rows)
        for (int c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], static_cast<int>(row[c].size()));
    // Index of "time" in heads. That column is right-aligned so its one-decimal values line up.
    // The other columns are left-aligned, and the last column (failure) is not padded at all.
    const int timeColumn = 4;
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        for (int c = 0; c < row.size(); ++c) {
            const bool last = c + 1 == row.size();
            line += last ? row[c] : c == timeColumn ? row[c].rightJustified(widths[c]) : row[c].leftJustified(widths[c]);
            if (!last)
                line += QStringLiteral("  ");
        }
        // trimmed() removes the padding that a row with an empty failure text would otherwise
        // leave trailing.
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text;
}

QByteArray JsonReport(const BatchFacts& facts, const QList<PortOutcome>& outcomes)
{
    QJsonArray ports;
    // An empty batch counts as not passed, so a run with no outcomes never reports success.
    bool allPassed = !outcomes.isEmpty();
    for (const PortOutcome& o : outcomes) {
        allPassed = allPassed && o.passed();
        // bytesPerSecond is the integer bytes*1000/timeMs, so 2,000,000 bytes in 4,000 ms gives
        // 500000. A zero time yields 0 rather than a division by zero.
        QJsonObject port{
            {QStringLiteral("port"), o.port},
            {QStringLiteral("result"), ResultWord(o.result)},
            {QStringLiteral("message"), o.message},
            {QStringLiteral("code"), o.code},
            {QStringLiteral("chip"), o.chip},
            {QStringLiteral("chipId"), QStringLiteral("0x%1").arg(o.chipId, 8, 16, QLatin1Char('0'))},
            {QStringLiteral("bytes"), o.bytes},
            {QStringLiteral("timeMs"), o.timeMs},
            {QStringLiteral("bytesPerSecond"), o.timeMs > 0 ? o.bytes * 1000 / o.timeMs : 0},
            {QStringLiteral("mbsn"), o.mbsn},
            {QStringLiteral("psn"), o.psn},
            {QStringLiteral("rfCalibrationErased"), o.rfCalibrationErased},
            {QStringLiteral("blocks"), o.blocks},
            {QStringLiteral("blocksUnchanged"), o.blocksUnchanged},
            {QStringLiteral("step"), o.step},
            {QStringLiteral("stepName"), DownloadWorker::StepName(o.step)},
            {QStringLiteral("steps"), StepArray(o.steps)},
            {QStringLiteral("record"), o.recordId},
            {QStringLiteral("refused"), o.refused},
        };
        // The cause key appears only for ports that did not pass, canceled ones included.
        if (!o.passed())
            port.insert(QStringLiteral("cause"), CauseObject(o.cause));
        ports.append(port);
    }
    const QJsonObject root{{QStringLiteral("mode"), facts.mode},
                           {QStringLiteral("firmware"), facts.firmware},
                           {QStringLiteral("log"), facts.log},
                           {QStringLiteral("notes"), QJsonArray::fromStringList(facts.notes)},
                           {QStringLiteral("passed"), allPassed},
                           {QStringLiteral("ports"), ports}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
