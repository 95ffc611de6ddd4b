#pragma once
// The leave and return of a USB device after its chip restarts, run at their
// times on a thread of their own.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace vsim {

class Reenumeration {
public:
    // `leave` takes the device off the bus, `back` puts it on again; both run on
    // the schedule's thread, never at once.
    Reenumeration(std::function<void()> leave, std::function<void()> back);
    ~Reenumeration();
    Reenumeration(const Reenumeration&) = delete;
    Reenumeration& operator=(const Reenumeration&) = delete;

    // Leave after `disappearMs`, back `reappearMs` later; a schedule while one is
    // pending starts the delays again.
    void schedule(int disappearMs, int reappearMs);
    // Ends the thread; what is still pending does not happen. Call it before what
    // the callbacks touch goes away.
    void stop();

private:
    void loop();

    const std::function<void()> leave_, back_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::chrono::steady_clock::time_point> leaveAt_, backAt_;
    bool stopped_ = false;
    std::thread thread_;
};

} // namespace vsim
