/*
 * Default device hooks, plus the interrupt flag and a sleep that interrupt() cuts short.
 */
#include "link/target_device.h"

#include <chrono>

TargetDevice::~TargetDevice() = default;

void TargetDevice::comBreak() {}

unsigned char TargetDevice::acquireRid()
{
    return 0x80;
}

void TargetDevice::releaseRid(unsigned char) {}

void TargetDevice::interrupt()
{
    {
        // The flag is set under the mutex, so a pause() that is checking its predicate cannot miss
        // the wake-up between the check and its wait.
        std::lock_guard<std::mutex> lock(pauseMutex_);
        interrupted_.store(true);
    }
    pauseEnded_.notify_all();
    wakeWaits();
}

bool TargetDevice::pause(unsigned int ms)
{
    std::unique_lock<std::mutex> lock(pauseMutex_);
    return !pauseEnded_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return interrupted_.load(); });
}
