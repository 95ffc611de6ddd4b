/*
 * Formats per-port progress and writes it in one of two ways: on a terminal as a block of lines
 * redrawn in place with ANSI escapes, otherwise as timestamped plain lines. update picks the mode
 * from the flag given at construction. note prints a message above the block by erasing the drawn
 * lines, so the next update redraws the ports below it. drawnLines_ tracks how far the cursor must
 * climb. reportedFinished_ is indexed by a port's position, so callers must pass the ports in the
 * same order every time.
 */
#include "cli/progress_display.h"

#include "download/download_worker.h"

namespace {

constexpr int STEP_WIDTH = 19; // "Update Factory Data"
constexpr double PLAIN_PERIOD_SECONDS = 2.0;
constexpr int BAR_WIDTH = 24;

QString StepText(int step)
{
    const QString name = DownloadWorker::StepName(step);
    return name.isEmpty() ? QStringLiteral("Waiting") : name;
}

QString Bar(int percent)
{
    // The percent is clamped before scaling, so 150 fills the whole bar; 50 gives 50*24/100 = 12
    // '#' and 12 '.'.
    const int filled = qBound(0, percent, 100) * BAR_WIDTH / 100;
    return QString(filled, QLatin1Char('#')) + QString(BAR_WIDTH - filled, QLatin1Char('.'));
}

} // namespace

QString ProgressLine(const PortProgress& p)
{
    if (p.finished)
        return QStringLiteral("%1  %2").arg(p.port, p.outcome);
    // The step name is padded to the widest step name so the bars line up, and the percent is
    // right-aligned in three characters.
    return QStringLiteral("%1  %2 [%3] %4%")
        .arg(p.port, StepText(p.step).leftJustified(STEP_WIDTH), Bar(p.percent))
        .arg(p.percent, 3);
}

ProgressDisplay::ProgressDisplay(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

void ProgressDisplay::update(const QList<PortProgress>& ports, double elapsedSeconds)
{
    if (terminal_)
        redraw(ports);
    else
        printPlain(ports, elapsedSeconds);
    std::fflush(out_);
}

void ProgressDisplay::note(const QString& line)
{
    if (terminal_ && drawnLines_ > 0) {
        // Above the port lines, which are drawn again below it.
        std::fprintf(out_, "\x1b[%dA\x1b[J", drawnLines_);
        drawnLines_ = 0;
    }
    std::fprintf(out_, "%s\n", qPrintable(line));
    std::fflush(out_);
}

void ProgressDisplay::redraw(const QList<PortProgress>& ports)
{
    // The cursor climbs back over the previously drawn block, and each line is cleared with 2K
    // before it is rewritten.
    if (drawnLines_ > 0)
        std::fprintf(out_, "\x1b[%dA", drawnLines_);
    for (const PortProgress& p : ports)
        std::fprintf(out_, "\x1b[2K%s\n", qPrintable(ProgressLine(p)));
    drawnLines_ = static_cast<int>(ports.size());
}

void ProgressDisplay::printPlain(const QList<PortProgress>& ports, double elapsedSeconds)
{
    // resize keeps the flags already set and adds false for new ports, so each finished port gets
    // exactly one timestamped line.
    reportedFinished_.resize(ports.size(), false);
    QStringList running;
    for (int i = 0; i < ports.size(); ++i) {
        const PortProgress& p = ports[i];
        if (p.finished && !reportedFinished_[i]) {
            reportedFinished_[i] = true;
            std::fprintf(out_, "[%6.1fs] %s\n", elapsedSeconds, qPrintable(ProgressLine(p)));
        } else if (!p.finished) {
            running << QStringLiteral("%1 %2 %3%").arg(p.port, StepText(p.step)).arg(p.percent);
        }
    }
    // Running ports are summarised at most every two seconds; lastPlainPrint_ starts far below
    // zero, so the first call with a running port prints. Example: prints at 0.0 s, then nothing
    // until 2.0 s.
    if (running.isEmpty() || elapsedSeconds - lastPlainPrint_ < PLAIN_PERIOD_SECONDS)
        return;
    lastPlainPrint_ = elapsedSeconds;
    std::fprintf(out_, "[%6.1fs] %s\n", elapsedSeconds, qPrintable(running.join(QStringLiteral(" | "))));
}
