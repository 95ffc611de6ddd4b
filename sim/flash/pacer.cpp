/*
 * Records in busyUntil_ when the device becomes idle and blocks callers on a condition variable
 * until then. A series chains operations end to end, and suspension wakes every waiter and clears
 * the schedule.
 */
#include "sim/flash/pacer.h"

#include <algorithm>

namespace vsim {

void Pacer::spend(double ms)
{
    if (ms <= 0)
        return;
    std::unique_lock lock(mutex_);
    if (suspended_)
        return;
    const auto now = std::chrono::steady_clock::now();
    const auto duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::milli>(ms));
    // In a series begun at t, spend(2) followed by spend(3) ends at t+5 ms, even if the caller
    // woke late between them.
    busyUntil_ = (inSeries_ ? busyUntil_ : std::max(now, busyUntil_)) + duration;
    const auto until = busyUntil_;
    wake_.wait_until(lock, until, [&] { return suspended_ || std::chrono::steady_clock::now() >= until; });
}

void Pacer::beginSeries()
{
    std::lock_guard lock(mutex_);
    busyUntil_ = std::max(std::chrono::steady_clock::now(), busyUntil_);
    inSeries_ = true;
}

void Pacer::setSuspended(bool suspended)
{
    {
        std::lock_guard lock(mutex_);
        suspended_ = suspended;
        busyUntil_ = {};
        inSeries_ = false;
    }
    wake_.notify_all();
}

} // namespace vsim
