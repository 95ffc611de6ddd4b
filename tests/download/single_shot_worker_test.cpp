/*
 * Drives a SingleShotWorker through a subclass whose run() calls a job set by each test, with
 * semaphores holding the job wherever a test needs it paused. The tests expect start() to make the
 * worker busy until run() returns, and a second start() to block until the first job has ended. A
 * stop request is seen only by the first isStopRequested() after it, and a stop made while no job
 * runs is dropped. stop(true) returns only after the running job and any queued job have finished,
 * and it ends a waitForStopRequest early.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSemaphore>
#include <atomic>
#include <functional>
#include <thread>

#include "widgets/single_shot_worker.h"

namespace {

// Runs the job it is given; the test holds the job at a gate where it must.
class ScriptedWorker : public SingleShotWorker {
public:
    // Stopping and waiting here, in the subclass destructor, makes the worker thread finish with
    // run() before the members it uses are destroyed.
    ~ScriptedWorker() override { stop(true); }

    std::function<void(ScriptedWorker&)> job;
    // The counter is raised only after the job returns, so it counts finished jobs.
    std::atomic<int> runs{0};
    std::atomic<bool> insideJob{false};

    using SingleShotWorker::isStopRequested;
    using SingleShotWorker::waitForStopRequest;

protected:
    // insideJob is set for the whole job, which lets a test confirm that stop(true) returned only
    // after run() had left.
    void run() override
    {
        insideJob = true;
        if (job)
            job(*this);
        ++runs;
        insideJob = false;
    }
};

} // namespace

TEST(SingleShotWorkerTest, WaitingStopOnAnIdleWorkerReturnsAtOnce)
{
    ScriptedWorker worker;
    EXPECT_FALSE(worker.isBusy());
    worker.stop(true);
    EXPECT_FALSE(worker.isBusy());
    EXPECT_EQ(worker.runs, 0);
}

TEST(SingleShotWorkerTest, BusyFromStartUntilTheJobReturnsAndASecondStartWaitsForTheFirstJob)
{
    ScriptedWorker worker;
    QSemaphore gate;
    // The job blocks until the test releases the gate, and each run takes one release.
    worker.job = [&gate](ScriptedWorker&) { gate.acquire(); };
    worker.start();
    EXPECT_TRUE(worker.isBusy());

    std::atomic<bool> secondStarted{false};
    std::thread second([&] {
        worker.start();
        secondStarted = true;
    });
    // The second start cannot pass while the first job holds the permit.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // After 50 ms the second start must still be blocked behind the first job.
    EXPECT_FALSE(secondStarted);
    gate.release();
    second.join();
    EXPECT_TRUE(worker.isBusy());
    // The second release lets the job started by the other thread finish.
    gate.release();
    worker.stop(true); // queued behind the second job
    EXPECT_EQ(worker.runs, 2);
    EXPECT_FALSE(worker.isBusy());
}

TEST(SingleShotWorkerTest, OnlyTheFirstCheckAfterAStopSeesIt)
{
    ScriptedWorker worker;
    QSemaphore inside, stopped;
    // The slots hold one check made before the stop and two checks made after it.
    std::atomic<int> checks[3] = {};
    worker.job = [&](ScriptedWorker& w) {
        checks[0] = w.isStopRequested();
        inside.release();
        stopped.acquire();
        checks[1] = w.isStopRequested();
        checks[2] = w.isStopRequested();
    };
    worker.start();
    inside.acquire();
    // stop(false) only asks for a stop and returns while the job is still held on the `stopped`
    // semaphore.
    worker.stop(false);
    stopped.release();
    // This call waits for the job, so the three checks are final when they are read.
    worker.stop(true);
    EXPECT_EQ(checks[0], 0);
    EXPECT_EQ(checks[1], 1);
    EXPECT_EQ(checks[2], 0);
}

TEST(SingleShotWorkerTest, AWaitingStopReturnsOnlyAfterTheRunningJobAndATimedWaitEndsEarlyOnAStop)
{
    ScriptedWorker worker;
    QSemaphore inside;
    std::atomic<bool> sawStop{false};
    worker.job = [&](ScriptedWorker& w) {
        inside.release();
        // The job waits for a stop for up to 60 s; stop(true) must wake it, and the 30 s bound
        // below shows that the wait did not run out.
        sawStop = w.waitForStopRequest(60000);
    };
    worker.start();
    inside.acquire();
    QElapsedTimer clock;
    clock.start();
    worker.stop(true);
    EXPECT_FALSE(worker.insideJob);
    EXPECT_TRUE(sawStop);
    EXPECT_LT(clock.elapsed(), 30000); // far below the job's own limit
}

TEST(SingleShotWorkerTest, AStopBeforeStartIsForgottenAndATimedWaitWithoutStopRunsOut)
{
    ScriptedWorker worker;
    std::atomic<int> firstCheck{-1};
    std::atomic<int> timedWait{-1};
    // Polls isBusy every 5 ms, because start() returns without waiting for the job.
    const auto waitIdle = [&worker] {
        while (worker.isBusy())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    worker.job = [&](ScriptedWorker& w) { firstCheck = w.isStopRequested(); };
    // This stop comes while nothing runs and is dropped, so the next job's first check reads
    // false.
    worker.stop(true);
    worker.start();
    waitIdle();
    EXPECT_EQ(firstCheck, 0);

    // The job waits 20 ms and no stop arrives, so the wait returns false and the job ends on its
    // own.
    worker.job = [&](ScriptedWorker& w) { timedWait = w.waitForStopRequest(20); };
    worker.start();
    waitIdle();
    EXPECT_EQ(timedWait, 0);
    EXPECT_EQ(worker.runs, 2);
}
