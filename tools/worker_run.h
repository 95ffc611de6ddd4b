#pragma once
// One production run of a DownloadWorker, driven to its end by a benchmark or
// a test without a port table: the worker's settings and inputs, a lamp that
// is not wired to anything (simulated modules have none), and the wait for the
// run's finish.

#include <QSemaphore>
#include <QString>
#include <functional>

#include "download/download_inputs.h"
#include "download/download_worker.h"
#include "download/tool_settings.h"

class WorkerRun {
public:
    explicit WorkerRun(int mode);
    WorkerRun(const WorkerRun&) = delete;
    WorkerRun& operator=(const WorkerRun&) = delete;

    ToolSettings& settings() { return settings_; }
    // Its `settings` is this object's; the images must outlive the runs.
    DownloadInputs& inputs() { return inputs_; }
    DownloadWorker& worker() { return worker_; }

    // Starts a run on `port` with the settings and inputs as they are now.
    void start(const QString& port);
    // The finish code (DownloadWorker::Finish), or -1 when the run did not end
    // within `limitMs`; the worker is idle again either way.
    int wait(int limitMs = 60000);
    // The failure text of the last run; empty when it passed.
    QString failure() const { return worker_.lastRun().failure; }

    std::function<void(int)> onStep; // called on the worker's thread at every step

private:
    ToolSettings settings_;
    DownloadInputs inputs_;
    DownloadWorker worker_;
    QSemaphore finished_;
    int finish_ = -1;
};
