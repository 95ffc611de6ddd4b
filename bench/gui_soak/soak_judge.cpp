/*
 * Judges the soak from the window's rows. A row entering in-progress opens a Run; passed, failed
 * or canceled closes it. A pass must match the flash of some module plugged on that port during
 * the run, and each written serial may be carried by only one module. check(), called after each
 * action, compares ended runs with the run log's open and close lines, watches scanner locks on
 * idle rows, and reports Start or Setup enabled while a row runs. Every finding goes through
 * violation(), which counts it and prints it with the current action.
 */
#include "bench/gui_soak/soak_judge.h"

#include <QPushButton>
#include <QRegularExpression>
#include <cstdio>

#include "download/download_main_window.h"
#include "download/download_worker.h"
#include "download/port_table_model.h"
#include "download/tool_settings.h"
#include "sim/sim_module.h"
#include "tools/factory_block_view.h"
#include "tools/flash_image_match.h"
#include "widgets/port_scan_worker.h"

namespace {

// How long an idle row's port may stay locked while the end of its job
// (queued from the worker's thread) is on its way to the window.
constexpr qint64 LockGraceMs = 2000;
// The scanner's lock list waits for a scan in progress (a probe of every
// port): looked at once a second, well inside the grace.
constexpr qint64 LockCheckEveryMs = 1000;

// Empty serials print as "none", so a message never shows a blank.
QString Shown(const QString& serial)
{
    return serial.isEmpty() ? QStringLiteral("none") : serial;
}

} // namespace

SoakJudge::SoakJudge(DownloadMainWindow* window, const LodData* image, unsigned int factoryBase,
                     const QString& logDir, std::function<PluggedModule(const QString&)> pluggedAt)
    : window_(window), image_(image), factoryBase_(factoryBase), logLines_(logDir), pluggedAt_(std::move(pluggedAt))
{
    clock_.start();
    PortTableModel* model = window_->model();
    // Rows the scanner adds later are watched through rowsInserted, and rows already in the table
    // are watched now, so no row is missed.
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { watchRows(first, last); });
    if (model->rowCount() > 0)
        watchRows(0, model->rowCount() - 1);
}

void SoakJudge::watchRows(int first, int last)
{
    for (int r = first; r <= last; ++r) {
        PortController* row = window_->model()->port(r);
        // The row's current state is the baseline, so a first statusChanged that keeps it is
        // ignored.
        seen_.insert(row, row->state());
        connect(row, &PortController::statusChanged, this, [this, row] { onRowStatus(row); });
    }
}

void SoakJudge::onRowStatus(PortController* row)
{
    const PortState before = seen_.value(row);
    const PortState now = row->state();
    // Signals that leave the state unchanged are ignored, so each transition counts once.
    if (now == before)
        return;
    seen_[row] = now;
    if (now == PortInProgress) {
        const ToolSettings& s = *window_->settings();
        // A serial is recorded only when the settings write it. An empty one is neither checked in
        // judgePass nor noted as carried.
        Run run{++counts_.runs, row->portName(), s.writeMBSN ? row->mbsn() : QString(),
                s.writePSN ? row->psn() : QString(), {}};
        // The module plugged now is the first candidate; modulePlugged adds any module swapped in
        // during the run.
        if (const PluggedModule m = pluggedAt_(run.port); m.module)
            run.candidates.push_back(m);
        // An unended earlier run is reported, then replaced in running_, so it is never judged.
        if (const auto earlier = running_.constFind(row); earlier != running_.constEnd())
            violation(QStringLiteral("run %1 began on %2 while its run %3 had not ended")
                          .arg(run.number)
                          .arg(run.port)
                          .arg(earlier->number));
        running_.insert(row, run);
        return;
    }
    // Other states neither open nor close a run.
    if (now != PortPassed && now != PortFailed && now != PortCanceled)
        return;
    const auto it = running_.find(row);
    if (it == running_.end()) {
        violation(QStringLiteral("%1 shows %2 without a run that began").arg(row->portName(), PortController::StateText(now)));
        return;
    }
    const Run run = it.value();
    running_.erase(it);
    // ended_ counts the ended runs per port, which checkLogLines compares with the log's lines.
    ++ended_[run.port];
    if (now == PortPassed) {
        ++counts_.passed;
        judgePass(run);
    } else if (now == PortFailed) {
        ++counts_.failed;
        // Port names are masked so the same failure on different ports tallies under one text. For
        // example, "timeout on COM12" and "timeout on /dev/pts/3" both count as "timeout on COMn".
        static const QRegularExpression portName(QStringLiteral("COM[0-9]+|/dev/pts/[0-9]+"));
        ++failures_[QString(row->statusText()).replace(portName, QStringLiteral("COMn"))];
    } else {
        ++counts_.canceled;
    }
}

void SoakJudge::modulePlugged(const QString& port, const PluggedModule& module)
{
    // Each run still open on that port gains the module, since the written flash may be on the old
    // or the new one.
    for (Run& run : running_)
        if (run.port == port)
            run.candidates.push_back(module);
}

void SoakJudge::judgePass(const Run& run)
{
    QStringList seen;
    // The pass holds if any candidate holds the whole image (FirstDifference below zero) and the
    // recorded serials in its factory block. Otherwise each candidate's findings go into the
    // message.
    for (const PluggedModule& m : run.candidates) {
        const std::vector<std::uint8_t> flash = m.module->flash();
        const long long difference = flash_match::FirstDifference(*image_, flash);
        const FactoryBlockView block(QByteArray(reinterpret_cast<const char*>(flash.data()), qsizetype(flash.size())),
                                     factoryBase_);
        const bool serials = (run.mbsn.isEmpty() || block.mbsn() == run.mbsn) &&
                             (run.psn.isEmpty() || block.psn() == run.psn);
        if (difference < 0 && serials) {
            // Only the first matching candidate is credited with the serials.
            noteCarrier("MBSN", run.mbsn, m.id);
            noteCarrier("PSN", run.psn, m.id);
            return;
        }
        seen << QStringLiteral("module #%1: %2, MBSN %3, PSN %4")
                    .arg(m.id)
                    .arg(difference < 0 ? QStringLiteral("holds the firmware")
                                        : QStringLiteral("firmware differs at 0x%1").arg(difference, 0, 16),
                         Shown(block.mbsn()), Shown(block.psn()));
    }
    violation(QStringLiteral("run %1 on %2 passed (MBSN %3, PSN %4), but no module plugged there holds the firmware "
                             "and those numbers: %5")
                  .arg(run.number)
                  .arg(run.port, Shown(run.mbsn), Shown(run.psn),
                       seen.isEmpty() ? QStringLiteral("no module was plugged") : seen.join(QStringLiteral("; "))));
}

void SoakJudge::noteCarrier(const char* what, const QString& serial, int module)
{
    // Serials that were not written are not tracked.
    if (serial.isEmpty())
        return;
    const QString key = QStringLiteral("%1 %2").arg(QLatin1String(what), serial);
    const auto it = carriers_.constFind(key);
    // The same module passing a serial again is accepted. On another module it is a violation, and
    // the first carrier stays recorded.
    if (it != carriers_.constEnd() && it.value() != module)
        violation(QStringLiteral("%1 is carried by module #%2 and module #%3, both passed").arg(key).arg(it.value()).arg(module));
    else
        carriers_.insert(key, module);
}

void SoakJudge::check()
{
    checkLogLines();
    // Lock checks run at most once per LockCheckEveryMs, timed from the last one.
    if (clock_.elapsed() - lastLockCheck_ >= LockCheckEveryMs) {
        lastLockCheck_ = clock_.elapsed();
        checkLocks(LockGraceMs);
    }
    checkLockedButtons();
}

void SoakJudge::finalCheck()
{
    checkLogLines();
    // No grace at the end: an idle row whose port is still locked is reported at once, unless it
    // was already reported.
    checkLocks(0);
    // Runs left here never reached passed, failed or canceled.
    for (auto it = running_.cbegin(); it != running_.cend(); ++it)
        violation(QStringLiteral("run %1 on %2 never ended").arg(it->number).arg(it->port));
}

void SoakJudge::checkLogLines()
{
    logLines_.update();
    for (auto it = ended_.cbegin(); it != ended_.cend(); ++it) {
        const QString& port = it.key();
        const int runs = it.value();
        const int opened = logLines_.opened(port);
        const int closed = logLines_.closed(port);
        // Only fewer lines than ended runs counts, since a run still going may already have
        // opened. The report is made once per count of ended runs, so a lasting shortfall is
        // repeated only after another run ends.
        if ((opened >= runs && closed >= runs) || logShortReported_.value(port) == runs)
            continue;
        logShortReported_[port] = runs;
        violation(QStringLiteral("%1 ended %2 runs, the run log holds %3 \"Open port %1\" and %4 \"Close port %1\" lines")
                      .arg(port)
                      .arg(runs)
                      .arg(opened)
                      .arg(closed));
    }
}

bool SoakJudge::isIdle(PortController* row) const
{
    // A row is idle only when it is not in progress, has no start pending and its worker is not
    // busy.
    return row->state() != PortInProgress && !row->isStartPending() && !row->worker()->isBusy();
}

void SoakJudge::checkLocks(qint64 graceMs)
{
    const QStringList locked = window_->scanner()->lockedPorts();
    const qint64 now = clock_.elapsed();
    PortTableModel* model = window_->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        PortController* row = model->port(r);
        const QString& port = row->portName();
        // An unlocked or busy port clears its timing, so the grace restarts at its next idle lock.
        if (!locked.contains(port) || !isIdle(row)) {
            lockedSince_.remove(port);
            lockReported_.remove(port);
            continue;
        }
        // The first idle-and-locked sighting stamps now, and later checks keep that stamp.
        const qint64 since = lockedSince_.value(port, now);
        lockedSince_.insert(port, since);
        // Each stretch of idle locking is reported once.
        if (now - since >= graceMs && !lockReported_.contains(port)) {
            lockReported_.insert(port);
            violation(QStringLiteral("%1 is locked against the port scanner while its row is idle (%2) since %3 ms")
                          .arg(port, PortController::StateText(row->state()))
                          .arg(now - since));
        }
    }
}

void SoakJudge::checkLockedButtons()
{
    PortTableModel* model = window_->model();
    QString runningRow;
    // The first row that runs or awaits its start is named.
    for (int r = 0; r < model->rowCount() && runningRow.isEmpty(); ++r) {
        PortController* row = model->port(r);
        if (row->state() == PortInProgress || row->isStartPending())
            runningRow = row->portName();
    }
    const bool start = window_->findChild<QPushButton*>(QStringLiteral("pbStart"))->isEnabled();
    const bool setup = window_->findChild<QPushButton*>(QStringLiteral("pbSetup"))->isEnabled();
    // The flag resets once no row runs or both buttons are disabled, so each new stretch of
    // wrongly enabled buttons is reported once.
    if (runningRow.isEmpty() || (!start && !setup)) {
        buttonsReported_ = false;
        return;
    }
    if (buttonsReported_)
        return;
    buttonsReported_ = true;
    violation(QStringLiteral("%1 runs while %2 can be pressed")
                  .arg(runningRow, start ? QStringLiteral("Start") : QStringLiteral("Setup")));
}

void SoakJudge::violation(const QString& text)
{
    ++counts_.violations;
    // The action named is the last one given to setAction, so a status change seen while the next
    // action runs is reported with the previous one.
    std::printf("violation: %s (after action %d, %s)\n", qPrintable(text), action_, actionName_);
    // Flushed at once, so the line is written out even if the process ends abnormally.
    std::fflush(stdout);
}
