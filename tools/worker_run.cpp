/*
 * Drives one DownloadWorker run for a caller that has no event loop. Signal handlers, connected
 * directly so they run on the worker's thread, store the finish code and release a semaphore.
 * wait() acquires that semaphore with a time limit and then stops the worker.
 */
#include "tools/worker_run.h"

#include "download/port_led.h"

WorkerRun::WorkerRun(int mode) : settings_(mode)
{
    inputs_.settings = &settings_;
    worker_.setLedTiming(PortLedTiming::Unwired());
    const auto direct = Qt::DirectConnection;
    QObject::connect(&worker_, &DownloadWorker::workerStep, &worker_, [this](int step) {
        if (onStep)
            onStep(step);
    }, direct);
    QObject::connect(&worker_, &DownloadWorker::workerFinished, &worker_, [this](int code) {
        finish_ = code;
        finished_.release();
    }, direct);
}

void WorkerRun::start(const QString& port)
{
    // Resets finish_ so a code left over from the previous run is not reported again.
    finish_ = -1;
    worker_.portName = port;
    worker_.init(&settings_, inputs_);
    worker_.start();
}

int WorkerRun::wait(int limitMs)
{
    const bool ended = finished_.tryAcquire(1, limitMs);
    worker_.stop(true); // returns once the run has returned
    return ended ? finish_ : -1;
}
