/*
 * Runs a device's leave and return callbacks at scheduled times on one worker thread. schedule
 * sets both deadlines under the mutex and wakes the loop, which sleeps until the leave deadline
 * and then the return deadline, calling each callback with the mutex released.
 */
#include "sim/usb/reenumeration.h"

namespace vsim {

Reenumeration::Reenumeration(std::function<void()> leave, std::function<void()> back)
    : leave_(std::move(leave)), back_(std::move(back))
{
    thread_ = std::thread([this] { loop(); });
}

Reenumeration::~Reenumeration()
{
    stop();
}

void Reenumeration::schedule(int disappearMs, int reappearMs)
{
    {
        std::lock_guard lock(mutex_);
        leaveAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(disappearMs);
        backAt_ = *leaveAt_ + std::chrono::milliseconds(reappearMs);
    }
    changed_.notify_all();
}

void Reenumeration::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void Reenumeration::loop()
{
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        // Leave goes first; the return deadline is waited for only after leave has fired and been
        // cleared.
        const auto next = leaveAt_ ? leaveAt_ : backAt_;
        if (!next) {
            changed_.wait(lock);
            continue;
        }
        // A wakeup before the deadline, whether spurious or from a new schedule or a stop, leads
        // back to reading the deadlines again.
        if (changed_.wait_until(lock, *next) != std::cv_status::timeout || stopped_)
            continue;
        const bool leaving = leaveAt_.has_value();
        (leaving ? leaveAt_ : backAt_).reset();
        // Unlocked, so that a restart may be scheduled from inside the device's own locks.
        lock.unlock();
        (leaving ? leave_ : back_)();
        lock.lock();
    }
}

} // namespace vsim
