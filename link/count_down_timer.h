#pragma once
// Millisecond countdown on a monotonic clock, polled by every wait loop.

#include <cstdint>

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
