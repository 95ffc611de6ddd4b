#pragma once
// One port of a command-line batch: the port's DownloadWorker, started after
// the settings' start delay like a row of the GUI's table, and the record of
// what it reported (steps with their times, progress, failure text, result).
// Lives on the thread that runs the event loop; the worker's signals arrive
// there queued.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <memory>

#include "cli/flash_options.h"
#include "cli/port_outcome.h"
#include "download/download_inputs.h"

class DownloadWorker;
class RunLog;
class ToolSettings;
class UnitRecorder;
class UnitRecords;

// The text the GUI shows when a row's serial numbers break the settings' rules
// (length, and the pattern its cell editor enforces); empty when they are fine.
QString SerialNumberProblem(const ToolSettings& settings, const SerialNumbers& numbers);
// The same check, said with the rule that is broken ("the MBSN X, which is not
// exactly 17 letters and digits beginning with AB (maxMBSNlen, MBSNMatch)").
QString SerialNumberRuleBroken(const ToolSettings& settings, const SerialNumbers& numbers);
// The rule of the MBSN (or the PSN) in words.
QString SerialNumberRule(const ToolSettings& settings, bool psn);

class PortRun : public QObject {
    Q_OBJECT

public:
    // `log` and `records` may be null; they must outlive the run. With
    // records, every run leaves its unit record, generated serial numbers are
    // reserved before the start and typed ones checked.
    PortRun(const QString& port, ToolSettings* settings, RunLog* log, UnitRecords* records = nullptr,
            QObject* parent = nullptr);
    ~PortRun() override;

    // Checks the serial numbers and starts the worker after `delayMs`. Numbers
    // that break the rules end the port at once as failed with the GUI's text.
    void start(const DownloadInputs& inputs, const SerialNumbers& numbers, int delayMs);
    // Cooperative: a running worker stops at its next check; a port still in
    // its start delay ends as canceled at once.
    void cancel();
    // Empty: "ramrun/" of the current directory.
    void setRamrunDir(const QString& dir);

    bool isFinished() const { return finished_; }
    int step() const { return outcome_.step; }
    int percent() const { return percent_; }
    const PortOutcome& outcome() const { return outcome_; }

signals:
    void finished();

private slots:
    void startWorker();
    void onLog(const QString& text);
    void onStep(int step);
    void onProgress(int percent);
    void onException(const QString& text);
    void onFinished(int code);

private:
    void finish(PortOutcome::Result result, int code);
    void endBeforeStart(const QString& text, bool refused);
    void closeStep(qint64 now);

    ToolSettings* settings_;
    RunLog* log_;
    std::unique_ptr<DownloadWorker> worker_;
    UnitRecords* records_;
    std::unique_ptr<UnitRecorder> recorder_;
    DownloadInputs inputs_;
    SerialNumbers numbers_;
    QTimer delay_;
    QElapsedTimer clock_;
    PortOutcome outcome_;
    int percent_ = 0;
    bool started_ = false;
    bool finished_ = false;
    bool canceled_ = false; // the operator stopped the batch: no lamp is waited for
};
