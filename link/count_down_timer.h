#pragma once
// Millisecond countdown on a monotonic clock, polled by every wait loop.

#include <cstdint>
#include <optional>

#include "vossel_export.h"

class VOSSEL_EXPORT CountDownTimer {
public:
    using Clock = std::int64_t (*)();

    explicit CountDownTimer(unsigned int timeoutMs);

    void reset(unsigned int timeoutMs);
    bool expired() const;
    unsigned int remained() const;
    unsigned int elapsed() const;

    // Milliseconds of a monotonic clock with an arbitrary origin; only
    // differences mean anything. Tests replace the source to move the clock.
    static std::int64_t now();
    static void setClock(Clock clock); // nullptr restores the system clock

private:
    std::int64_t start_;
    std::int64_t deadline_;
};

// A countdown that starts when first asked for: a receive that finds its frame
// already in the device never reads the clock.
class VOSSEL_EXPORT StartOnUseTimer {
public:
    explicit StartOnUseTimer(unsigned int timeoutMs) : timeoutMs_(timeoutMs) {}
    const CountDownTimer& timer()
    {
        if (!timer_)
            timer_.emplace(timeoutMs_);
        return *timer_;
    }

private:
    unsigned int timeoutMs_;
    std::optional<CountDownTimer> timer_;
};
