/*
 * Implements a deadline timer on a swappable millisecond clock. reset records the start, and the
 * start plus the time-out as the deadline; every query compares the current clock with those two
 * marks.
 */
#include "link/count_down_timer.h"

#include <atomic>
#include <chrono>

namespace {
// Monotonic: setting the wall clock back or forward neither stretches nor cuts
// a pending wait.
std::int64_t systemClock()
{
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
}
std::atomic<CountDownTimer::Clock> clockSource{&systemClock};
} // namespace

std::int64_t CountDownTimer::now()
{
    return clockSource.load(std::memory_order_relaxed)();
}

void CountDownTimer::setClock(Clock clock)
{
    clockSource.store(clock ? clock : &systemClock);
}

CountDownTimer::CountDownTimer(unsigned int timeoutMs)
{
    reset(timeoutMs);
}

void CountDownTimer::reset(unsigned int timeoutMs)
{
    start_ = now();
    deadline_ = start_ + static_cast<std::int64_t>(timeoutMs);
}

bool CountDownTimer::expired() const
{
    // Strictly greater: a 0 ms timer is not expired until the clock has moved on by at least one
    // millisecond.
    return now() > deadline_;
}

unsigned int CountDownTimer::remained() const
{
    const std::int64_t t = now();
    // Clamped at zero rather than wrapping; for example, deadline 1000 and now 1200 give 0.
    return t > deadline_ ? 0u : static_cast<unsigned int>(deadline_ - t);
}

unsigned int CountDownTimer::elapsed() const
{
    const std::int64_t t = now();
    return t < start_ ? 0u : static_cast<unsigned int>(t - start_);
}
