#include "widgets/single_shot_worker.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutexLocker>

SingleShotWorker::SingleShotWorker(QObject* parent)
    : QObject(parent)
    , agent_(new QObject)
{
    agent_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, agent_, &QObject::deleteLater);
    thread_.start(QThread::InheritPriority);
}

SingleShotWorker::~SingleShotWorker()
{
    thread_.quit();
    thread_.wait();
}

void SingleShotWorker::start()
{
    busy_.acquire();
    {
        QMutexLocker lock(&flagLock_);
        stopRequested_ = false;
    }
    QMetaObject::invokeMethod(agent_, [this] { handleStart(); }, Qt::QueuedConnection);
}

void SingleShotWorker::stop(bool wait)
{
    QSemaphore waiter;
    {
        QMutexLocker job(&jobLock);
        {
            QMutexLocker lock(&flagLock_);
            stopRequested_ = true;
            flagChanged_.wakeAll();
        }
        onStop();
        if (wait)
            stopWaiters_.push_back(&waiter);
        // Queued behind a running job, so a waiting caller returns after it.
        QMetaObject::invokeMethod(agent_, [this] { handleStop(); }, Qt::QueuedConnection);
    }
    if (wait)
        waiter.acquire();
}

bool SingleShotWorker::isBusy()
{
    if (!busy_.tryAcquire())
        return true;
    busy_.release();
    return false;
}

bool SingleShotWorker::isStopRequested()
{
    QMutexLocker lock(&flagLock_);
    const bool requested = stopRequested_;
    stopRequested_ = false;
    return requested;
}

bool SingleShotWorker::waitForStopRequest(unsigned long ms)
{
    QMutexLocker lock(&flagLock_);
    const QDeadlineTimer deadline(ms);
    while (!stopRequested_ && !deadline.hasExpired())
        flagChanged_.wait(&flagLock_, deadline);
    const bool requested = stopRequested_;
    stopRequested_ = false;
    return requested;
}

void SingleShotWorker::handleStart()
{
    run();
    busy_.release();
}

void SingleShotWorker::handleStop()
{
    QMutexLocker job(&jobLock);
    for (QSemaphore* waiter : stopWaiters_)
        waiter->release();
    stopWaiters_.clear();
}
