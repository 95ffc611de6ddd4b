#include "records/stats_page.h"

#include <QMap>
#include <algorithm>

namespace {

constexpr int HistogramBins = 20;

struct Bar {
    QString label;
    double value = 0;
};

QString Escape(const QString& text)
{
    return text.toHtmlEscaped();
}

QString Seconds(qint64 ms)
{
    return QString::number(ms / 1000.0, 'f', 1) + QStringLiteral(" s");
}

// Vertical bars with their labels below and values above.
QString BarChart(const QString& caption, const QList<Bar>& bars, double top, const QString& unit)
{
    const int barWidth = 28, gap = 6, height = 160, labelSpace = 70;
    const int width = qMax(240, static_cast<int>(bars.size()) * (barWidth + gap) + gap);
    QString svg = QStringLiteral("<figure><figcaption>%1</figcaption><svg xmlns=\"http://www.w3.org/2000/svg\" "
                                 "width=\"%2\" height=\"%3\" role=\"img\">")
                      .arg(Escape(caption))
                      .arg(width)
                      .arg(height + labelSpace + 20);
    if (bars.isEmpty())
        svg += QStringLiteral("<text x=\"10\" y=\"40\">no data</text>");
    for (int i = 0; i < bars.size(); ++i) {
        const double share = top > 0 ? bars[i].value / top : 0;
        const int h = static_cast<int>(share * height);
        const int x = gap + i * (barWidth + gap);
        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#3b7dd8\"><title>%5: %6%7"
                              "</title></rect>")
                   .arg(x)
                   .arg(20 + height - h)
                   .arg(barWidth)
                   .arg(h)
                   .arg(Escape(bars[i].label))
                   .arg(bars[i].value, 0, 'f', 1)
                   .arg(unit);
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"10\" text-anchor=\"middle\">%3</text>")
                   .arg(x + barWidth / 2)
                   .arg(16 + height - h)
                   .arg(bars[i].value, 0, 'f', 0);
        svg += QStringLiteral("<text transform=\"translate(%1,%2) rotate(60)\" font-size=\"10\">%3</text>")
                   .arg(x + 4)
                   .arg(height + 26)
                   .arg(Escape(bars[i].label.right(16)));
    }
    return svg + QStringLiteral("</svg></figure>\n");
}

QList<Bar> Histogram(const QList<qint64>& sortedMs)
{
    QList<Bar> bars;
    if (sortedMs.isEmpty())
        return bars;
    const qint64 low = sortedMs.first(), high = sortedMs.last();
    const qint64 span = qMax<qint64>(1, (high - low + HistogramBins) / HistogramBins);
    QList<int> counts(HistogramBins, 0);
    for (qint64 ms : sortedMs)
        ++counts[std::min<qint64>((ms - low) / span, HistogramBins - 1)];
    for (int i = 0; i < HistogramBins; ++i)
        bars << Bar{Seconds(low + i * span), static_cast<double>(counts[i])};
    return bars;
}

QString FiguresTable(const QList<UnitFigures>& rows)
{
    QString html = QStringLiteral("<table><tr><th>group</th><th>runs</th><th>units</th><th>passed</th><th>failed</th>"
                                  "<th>canceled</th><th>yield</th><th>median</th><th>95th percentile</th></tr>\n");
    for (const UnitFigures& f : rows)
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7 %</td>"
                               "<td>%8</td><td>%9</td></tr>\n")
                    .arg(Escape(f.group.isEmpty() ? QStringLiteral("all") : f.group))
                    .arg(f.runs)
                    .arg(f.units)
                    .arg(f.passed)
                    .arg(f.failed)
                    .arg(f.canceled)
                    .arg(f.yieldPercent, 0, 'f', 1)
                    .arg(Seconds(f.medianMs), Seconds(f.p95Ms));
    return html + QStringLiteral("</table>\n");
}

} // namespace

QByteArray StatsPage(const QString& title, const UnitStats& stats, const QList<UnitFigures>& hourly)
{
    QList<Bar> yield;
    for (const UnitFigures& f : hourly)
        yield << Bar{f.group, f.yieldPercent};
    QMap<QString, int> byStep;
    for (const FailureCount& f : stats.failures)
        byStep[f.step] += f.count;
    QList<Bar> steps;
    int mostFailures = 0;
    for (auto it = byStep.cbegin(); it != byStep.cend(); ++it) {
        steps << Bar{it.key(), static_cast<double>(it.value())};
        mostFailures = qMax(mostFailures, it.value());
    }
    std::sort(steps.begin(), steps.end(), [](const Bar& a, const Bar& b) { return a.value > b.value; });
    const QList<Bar> histogram = Histogram(stats.runTimesMs);
    double tallest = 0;
    for (const Bar& b : histogram)
        tallest = qMax(tallest, b.value);

    QString html = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title>\n"
                                  "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse;"
                                  "margin:1em 0}td,th{border:1px solid #ccc;padding:2px 8px;text-align:right}"
                                  "td:first-child,th:first-child{text-align:left}figure{display:inline-block;"
                                  "margin:1em}</style></head><body>\n<h1>%1</h1>\n")
                       .arg(Escape(title));
    html += QStringLiteral("<h2>Figures</h2>\n") + FiguresTable(QList<UnitFigures>{stats.total} + stats.groups);
    html += QStringLiteral("<h2>Charts</h2>\n");
    html += BarChart(QStringLiteral("Yield per hour (%)"), yield, 100, QStringLiteral("%"));
    html += BarChart(QStringLiteral("Failures by step"), steps, mostFailures, QString());
    html += BarChart(QStringLiteral("Run time histogram (runs)"), histogram, tallest, QString());
    html += QStringLiteral("<h2>Failures</h2>\n<table><tr><th>step</th><th>failure</th><th>runs</th></tr>\n");
    for (const FailureCount& f : stats.failures)
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>\n")
                    .arg(Escape(f.step), Escape(f.message))
                    .arg(f.count);
    html += QStringLiteral("</table>\n</body></html>\n");
    return html.toUtf8();
}
