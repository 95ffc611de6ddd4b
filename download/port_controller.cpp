/*
 * Drives one port's DownloadWorker from the GUI. A start waits on a single-shot delay timer,
 * reserves generated serial numbers, hands the port name, settings, inputs and numbers to the
 * worker and starts it, while a one-second timer refreshes the elapsed time. Worker signals update
 * the step, status text and state that the table reads through statusChanged. The port stays
 * locked from a run's or lamp's start until the worker reports it released.
 */
#include "download/port_controller.h"

#include <QDateTime>

#include "download/download_worker.h"
#include "download/port_table_model.h"
#include "download/tool_settings.h"
#include "records/unit_recorder.h"
#include "widgets/port_lock_manager.h"

namespace {

constexpr int TickMs = 1000;

} // namespace

PortController::PortController(PortTableModel* model, PortLockManager* lockManager)
    : QObject(model), settings_(model->settings()), worker_(new DownloadWorker), records_(model->unitRecords()),
      lockManager_(lockManager)
{
    // Without unit records there is no recorder, and reserveSerialNumbers lets every start
    // through.
    if (records_)
        recorder_ = new UnitRecorder(worker_, records_, this);
    connect(worker_, &DownloadWorker::workerStep, this, &PortController::workerStep);
    connect(worker_, &DownloadWorker::workerProgress, this, &PortController::workerProgress);
    connect(worker_, &DownloadWorker::workerException, this, &PortController::workerFailed);
    connect(worker_, &DownloadWorker::workerFinished, this, &PortController::workerFinished);
    connect(worker_, &DownloadWorker::portReleased, this, &PortController::portReleased);
    connect(worker_, &DownloadWorker::workerLog, this, &PortController::workerLog);
    tickTimer_.setInterval(TickMs);
    connect(&tickTimer_, &QTimer::timeout, this, &PortController::workerTimer);
    delayTimer_.setSingleShot(true);
    connect(&delayTimer_, &QTimer::timeout, this, &PortController::startDelayed);
}

PortController::~PortController()
{
    stop(true);
    delete recorder_;
    delete worker_;
    // The run's end can no longer reach this row: leave the port to the scanner.
    unlockPort();
}

QString PortController::StateText(PortState state)
{
    switch (state) {
    case PortNotConnected: return QStringLiteral("Not Connected");
    case PortConnected: return QStringLiteral("Connected");
    case PortInProgress: return QStringLiteral("In Progress");
    case PortPassed: return QStringLiteral("Passed");
    case PortFailed: return QStringLiteral("Failed");
    case PortCanceled: return QStringLiteral("Canceled");
    }
    return {};
}

QString PortController::ElapsedText(qint64 seconds)
{
    // Minutes are not wrapped into hours: 3725 seconds shows as 62:05.
    return QString::asprintf("%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
}

void PortController::startWithDelay(const DownloadInputs& inputs)
{
    inputs_ = inputs;
    // A negative delay counts as 0; starting the timer again replaces a pending start, whose
    // inputs were overwritten above.
    delayTimer_.start(qMax(0, settings_->startDelay));
}

bool PortController::reserveSerialNumbers()
{
    if (!records_ || !settings_->snAutoGen)
        return true;
    // A non-empty text means no numbers were reserved: it becomes the status and the run does not
    // start.
    const QString problem = records_->reserveGenerated(mbsn_, psn_);
    if (problem.isEmpty())
        return true;
    statusText_ = problem;
    emit statusChanged();
    emit workerLog(problem);
    return false;
}

void PortController::startDelayed()
{
    if (!reserveSerialNumbers())
        return;
    if (recorder_)
        recorder_->prepare(portName_, mbsn_, psn_, !settings_->snAutoGen);
    startTime_ = QDateTime::currentMSecsSinceEpoch();
    // A lamp still burning from the last run goes out: the run needs the port.
    worker_->stop(true);
    // The worker reads portName, mbsn and psn on its own thread, so all of them are set before
    // start().
    worker_->portName = portName_;
    worker_->init(settings_, inputs_);
    worker_->mbsn = mbsn_;
    worker_->psn = psn_;
    lockPort();
    worker_->start();
    tickTimer_.start();
    setState(PortInProgress);
}

void PortController::stop(bool wait)
{
    tickTimer_.stop();
    delayTimer_.stop();
    worker_->stop(wait);
}

void PortController::setState(PortState state)
{
    if (state == state_)
        return;
    state_ = state;
    // Entering an idle or running state clears the step, status and time; a finished state keeps
    // them so the result stays readable.
    if (state == PortNotConnected || state == PortConnected || state == PortInProgress) {
        step_ = 0;
        statusText_.clear();
        timeText_.clear();
    }
    if (state == PortNotConnected)
        delayTimer_.stop(); // the port is gone: its pending start is dropped
    emit statusChanged();
}

void PortController::workerStep(int step)
{
    step_ = step;
    emit statusChanged();
}

void PortController::workerProgress(int percent)
{
    // The GPS image's programming reports progress of its own.
    statusText_ = (step_ == DownloadWorker::StepProgramImage ? QStringLiteral("GPS %1%") : QStringLiteral("GSM %1%")).arg(percent);
    emit statusChanged();
}

void PortController::workerFailed(QString text)
{
    statusText_ = text;
    emit statusChanged();
    emit workerLog(text);
}

void PortController::workerFinished(int code)
{
    // Any code other than passed or canceled, including unexpected ones, shows as failed.
    const PortState result = code == DownloadWorker::FinishPassed     ? PortPassed
                             : code == DownloadWorker::FinishCanceled ? PortCanceled
                                                                      : PortFailed;
    tickTimer_.stop();
    updateTimeText(); // the whole run, also when it ended between two ticks
    setState(result);
    emit runFinished(code);
}

void PortController::portReleased()
{
    // The port stays locked until the worker is done with it, lamp included;
    // a release that arrives after the next run began belongs to the last one.
    if (state_ != PortInProgress)
        unlockPort();
}

void PortController::flashLamp(int ms)
{
    // A lamp holds the port too; it is unlocked when the worker sends portReleased while no run is
    // in progress.
    lockPort();
    worker_->startLamp(ms, portName_);
}

void PortController::workerTimer()
{
    if (updateTimeText())
        emit statusChanged();
}

bool PortController::updateTimeText()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A clock that has not moved past the start leaves the text untouched and reports no change.
    if (now <= startTime_)
        return false;
    timeText_ = ElapsedText((now - startTime_) / 1000);
    return true;
}

void PortController::lockPort()
{
    if (!lockManager_)
        return;
    // When the port name changed since the last lock, the old name is released before the new one
    // is taken, so each controller holds at most one port.
    if (!lockedPort_.isEmpty() && lockedPort_ != portName_)
        lockManager_->unlockPort(lockedPort_);
    lockedPort_ = portName_;
    lockManager_->lockPort(lockedPort_);
}

void PortController::unlockPort()
{
    if (!lockManager_ || lockedPort_.isEmpty())
        return;
    lockManager_->unlockPort(lockedPort_);
    // Clearing the name makes a second unlock, such as the destructor's after a release, do
    // nothing.
    lockedPort_.clear();
}
