#pragma once
// Work that must not run on the GUI thread: a private thread runs one job
// (run) per start request; the GUI may ask for cancellation, optionally wait
// until the job has ended, and ask whether a job is queued or running.
//
// The worker object itself stays in the thread that made it; its jobs run on
// the private thread, so signals emitted from run() reach receivers in other
// threads queued.

#include <QMutex>
#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class SingleShotWorker : public QObject {
    Q_OBJECT

public:
    explicit SingleShotWorker(QObject* parent = nullptr);
    // Derived classes call stop(true) in their destructors, so that a running
    // job has ended before their members go.
    ~SingleShotWorker() override;

    // Blocks while a previous job is queued or running, then queues one job.
    void start();
    // Asks the job to stop; with `wait`, returns once a running job has returned.
    void stop(bool wait);
    // Returns once no job is queued or running, without asking anything to stop.
    void waitUntilIdle();
    bool isBusy();

protected:
    virtual void run() = 0;
    // Called under the job lock on the thread that calls stop().
    virtual void onStop() {}

    // True at the first check after a stop request, false at every other.
    bool isStopRequested();
    // Sleeps up to `ms` or until a stop request, whichever comes first; true
    // (and the request taken, as by isStopRequested) on a request.
    bool waitForStopRequest(unsigned long ms);

    // Held by stop() around onStop(); derived jobs take it around the objects
    // that onStop() reaches.
    QMutex jobLock_;

private:
    void serveJobs();

    // Guards the fields below; standard primitives so that the thread
    // sanitizer sees every hand-over between the caller and the job thread.
    std::mutex stateLock_;
    std::condition_variable stateChanged_;
    bool stopRequested_ = false;
    bool quitting_ = false;
    std::uint64_t jobsQueued_ = 0;
    std::uint64_t jobsDone_ = 0;
    std::thread thread_;
};
