#pragma once
// One row of the port table: a port, its worker and what the row shows. Lives
// on the GUI thread; the worker's signals arrive queued and become the row's
// step, progress text, failure text, elapsed time and result. A start waits
// the settings' start delay before the worker runs, and the port stays locked
// against the port scanner while the run lasts.

#include <QObject>
#include <QString>
#include <QTimer>

#include "download/download_inputs.h"

class DownloadWorker;
class PortLockManager;
class PortTableModel;
class ToolSettings;
class UnitRecorder;
class UnitRecords;

// Shown in the table's "Progress" column.
enum PortState {
    PortNotConnected = 0, // not in the last scan
    PortConnected = 1,    // present and idle
    PortInProgress = 2,   // worker started
    PortPassed = 3,
    PortFailed = 4,
    PortCanceled = 5,
};

class PortController : public QObject {
    Q_OBJECT

public:
    // Reads the settings of `model`; `lockManager` may be null.
    PortController(PortTableModel* model, PortLockManager* lockManager);
    ~PortController() override;

    static QString StateText(PortState state);
    // "%d:%02d": whole minutes (not limited), then seconds.
    static QString ElapsedText(qint64 seconds);

    PortState state() const { return state_; }
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    const QString& portName() const { return portName_; }
    void setPortName(const QString& name) { portName_ = name; }
    const QString& statusText() const { return statusText_; }
    void setStatusText(const QString& text) { statusText_ = text; }
    const QString& timeText() const { return timeText_; }
    const QString& mbsn() const { return mbsn_; }
    void setMbsn(const QString& mbsn) { mbsn_ = mbsn; }
    const QString& psn() const { return psn_; }
    void setPsn(const QString& psn) { psn_ = psn; }
    int step() const { return step_; }
    DownloadWorker* worker() const { return worker_; }
    // Waiting for its start delay: not yet In Progress, but on its way.
    bool isStartPending() const { return delayTimer_.isActive(); }

    // The worker starts once the settings' start delay has passed.
    void startWithDelay(const DownloadInputs& inputs);
    // Drops a pending start and asks the worker to stop; with `wait`, returns
    // once a running job has ended.
    void stop(bool wait);
    // Lights the row's fixture lamp for `ms` on the worker's thread; the port
    // is locked against the scanner until the lamp is out.
    void flashLamp(int ms);
    // Nothing when unchanged. Not Connected, Connected and In Progress clear
    // the step, status and time; Not Connected also drops a pending start.
    void setState(PortState state);

signals:
    void statusChanged();
    void workerLog(QString text);
    // A run of this row ended: the worker's finish code.
    void runFinished(int code);
    void portStartEnbled(QString port, bool enabled); // kept for listeners; never emitted

public slots:
    void workerTimer();
    void workerStep(int step);
    void workerProgress(int percent);
    void workerFailed(QString text);
    void workerFinished(int code);
    void portReleased();
    void startDelayed();

private:
    bool updateTimeText();
    // Generated numbers reserved in the records; false, with the reason in Status, when they cannot be.
    bool reserveSerialNumbers();
    void lockPort();
    void unlockPort();

    ToolSettings* settings_;
    PortState state_ = PortNotConnected;
    bool enabled_ = true;
    QString portName_;
    QString statusText_;
    QString timeText_;
    QString mbsn_;
    QString psn_;
    int step_ = 0;
    DownloadWorker* worker_;
    UnitRecords* records_;
    UnitRecorder* recorder_ = nullptr; // with records: made before this row listens to the worker
    PortLockManager* lockManager_;
    QString lockedPort_; // the port this row holds locked, empty when none
    qint64 startTime_ = 0;
    QTimer tickTimer_;
    DownloadInputs inputs_;
    QTimer delayTimer_;
};
