#pragma once
// Spends a device's operation time by sleeping, the way a busy flash or receiver
// keeps its caller waiting. Consecutive operations are timed from the previous
// operation's end, not from the moment the caller woke up, so oversleeping does not
// accumulate over many short operations.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vsim {

class Pacer {
public:
    // Blocks until an operation of `ms` milliseconds, started when the device
    // became idle, has finished. Returns at once while suspended.
    void spend(double ms);
    // Starts a series of back-to-back operations (one programmer command): the next
    // operation starts now, and each later one where its predecessor ended, however
    // late the caller woke up in between.
    void beginSeries();
    // While suspended no time is spent and current waits end at once: used to
    // bring a worker down quickly.
    void setSuspended(bool suspended);

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::chrono::steady_clock::time_point busyUntil_{};
    bool suspended_ = false;
    bool inSeries_ = false;
};

} // namespace vsim
