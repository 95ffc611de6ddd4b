/*
 * Runs one job per start() on a private thread, tracked by two counters under stateLock_: start()
 * adds to jobsQueued_, and serveJobs() calls run() and then adds to jobsDone_. The worker is idle
 * when the counters are equal. One condition variable serves every wait, so each change notifies
 * all waiters.
 */
#include "widgets/single_shot_worker.h"

#include <QCoreApplication>
#include <chrono>

SingleShotWorker::SingleShotWorker(QObject* parent)
    : QObject(parent)
    , thread_([this] { serveJobs(); })
{
}

SingleShotWorker::~SingleShotWorker()
{
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        quitting_ = true;
    }
    stateChanged_.notify_all();
    thread_.join();
}

void SingleShotWorker::start()
{
    std::unique_lock<std::mutex> lock(stateLock_);
    stateChanged_.wait(lock, [this] { return jobsDone_ == jobsQueued_; });
    // Clears any stop request left over, so it cannot cancel the new job at its first check.
    stopRequested_ = false;
    ++jobsQueued_;
    stateChanged_.notify_all();
}

void SingleShotWorker::stop(bool wait)
{
    std::uint64_t jobsBeforeStop;
    {
        QMutexLocker job(&jobLock_);
        {
            std::lock_guard<std::mutex> lock(stateLock_);
            stopRequested_ = true;
            // Waits only for jobs queued before the stop. For example, with 3 queued and 2 done,
            // it returns once 3 are done, even if a later start() queues a fourth.
            jobsBeforeStop = jobsQueued_;
        }
        stateChanged_.notify_all();
        onStop();
    }
    if (!wait)
        return;
    std::unique_lock<std::mutex> lock(stateLock_);
    stateChanged_.wait(lock, [&] { return jobsDone_ >= jobsBeforeStop; });
}

void SingleShotWorker::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock(stateLock_);
    stateChanged_.wait(lock, [this] { return jobsDone_ == jobsQueued_; });
}

bool SingleShotWorker::isBusy()
{
    std::lock_guard<std::mutex> lock(stateLock_);
    return jobsDone_ != jobsQueued_;
}

bool SingleShotWorker::isStopRequested()
{
    std::lock_guard<std::mutex> lock(stateLock_);
    const bool requested = stopRequested_;
    // The request is taken, so a second check returns false.
    stopRequested_ = false;
    return requested;
}

bool SingleShotWorker::waitForStopRequest(unsigned long ms)
{
    std::unique_lock<std::mutex> lock(stateLock_);
    // The predicate covers spurious wakeups. A timeout with no request leaves stopRequested_
    // false.
    stateChanged_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopRequested_; });
    const bool requested = stopRequested_;
    stopRequested_ = false;
    return requested;
}

void SingleShotWorker::serveJobs()
{
    std::unique_lock<std::mutex> lock(stateLock_);
    for (;;) {
        stateChanged_.wait(lock, [this] { return quitting_ || jobsDone_ != jobsQueued_; });
        // A job still queued when the worker goes is dropped: the derived
        // object whose run() it would call is already gone.
        if (quitting_)
            return;
        // The lock is released while run() works, so start(), stop(), isBusy() and the job's own
        // checks do not block on it.
        lock.unlock();
        run();
        // Events posted to objects that the job made on this thread (deferred
        // deletes, queued calls) are delivered between jobs, as an event loop would.
        QCoreApplication::sendPostedEvents();
        lock.lock();
        // The job counts as done only after its posted events are delivered, so waiters wake after
        // them.
        ++jobsDone_;
        stateChanged_.notify_all();
    }
}
