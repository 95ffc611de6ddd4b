#include "cli/flash_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace {

double Seconds(const FlashJobResult& r)
{
    return r.elapsedMs / 1000.0;
}

// Bytes per second of the image write, over the whole run of the port.
double Throughput(const FlashJobResult& r)
{
    return r.elapsedMs > 0 ? r.bytes * 1000.0 / r.elapsedMs : 0.0;
}

QString Status(const FlashJobResult& r)
{
    if (r.passed())
        return QStringLiteral("passed");
    return r.canceled() ? QStringLiteral("canceled") : QStringLiteral("failed");
}

} // namespace

QString OutcomeText(const FlashJobResult& result)
{
    if (result.passed() || result.canceled())
        return Status(result);
    return result.message;
}

QString SummaryTable(const QList<PortOutcome>& outcomes)
{
    const QStringList heads = {QStringLiteral("port"), QStringLiteral("chip"), QStringLiteral("bytes"),
                               QStringLiteral("time"), QStringLiteral("throughput"), QStringLiteral("result")};
    QList<QStringList> rows{heads};
    for (const PortOutcome& o : outcomes) {
        const FlashJobResult& r = o.result;
        rows << QStringList{o.port,
                            r.chip.isEmpty() ? QStringLiteral("-") : r.chip,
                            QString::number(r.bytes),
                            QStringLiteral("%1 s").arg(Seconds(r), 0, 'f', 1),
                            r.bytes ? QStringLiteral("%1 KiB/s").arg(Throughput(r) / 1024.0, 0, 'f', 1)
                                    : QStringLiteral("-"),
                            OutcomeText(r)};
    }
    QList<int> widths(heads.size(), 0);
    for (const QStringList& row : rows)
        for (int c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], static_cast<int>(row[c].size()));
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        for (int c = 0; c < row.size(); ++c) {
            const bool last = c + 1 == row.size();
            // Numbers read best right-aligned.
            const bool numeric = c >= 2 && c <= 4;
            line += last ? row[c] : numeric ? row[c].rightJustified(widths[c]) : row[c].leftJustified(widths[c]);
            if (!last)
                line += QStringLiteral("  ");
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}

QByteArray JsonReport(const QString& firmware, const QList<PortOutcome>& outcomes)
{
    QJsonArray ports;
    bool allPassed = !outcomes.isEmpty();
    for (const PortOutcome& o : outcomes) {
        const FlashJobResult& r = o.result;
        allPassed = allPassed && r.passed();
        QJsonObject port{
            {QStringLiteral("port"), o.port},
            {QStringLiteral("chip"), r.chip},
            {QStringLiteral("chipId"), QStringLiteral("0x%1").arg(r.chipId, 8, 16, QLatin1Char('0'))},
            {QStringLiteral("bytes"), static_cast<qint64>(r.bytes)},
            {QStringLiteral("timeMs"), r.elapsedMs},
            {QStringLiteral("bytesPerSecond"), qRound64(Throughput(r))},
            {QStringLiteral("result"), Status(r)},
            {QStringLiteral("code"), r.code},
            {QStringLiteral("message"), r.message},
        };
        ports.append(port);
    }
    const QJsonObject root{{QStringLiteral("firmware"), firmware},
                           {QStringLiteral("passed"), allPassed},
                           {QStringLiteral("ports"), ports}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
