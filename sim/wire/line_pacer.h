#pragma once
// Keeps one direction of a serial line to its real speed: every byte takes ten bit
// times (start bit, eight data bits, stop bit). The caller moves bytes in small
// batches and sleeps until the pacer says the batch has crossed the line.

#include <chrono>
#include <cstddef>

namespace vsim {

class LinePacer {
public:
    using Clock = std::chrono::steady_clock;

    // paced false: no pacing at all (fast mode).
    LinePacer(int baudRate, bool paced);

    bool paced() const { return paced_; }
    // Bytes worth about 5 ms of line time, at least one: the batch size that keeps
    // sleeps short without waking up for every byte.
    std::size_t batchBytes() const;
    // Books `count` bytes and returns when the last of them is through. `backlog`: the
    // bytes were already waiting when the previous batch went through, so they follow it
    // back to back (a late wake-up on a busy machine does not slow the line down; the
    // line catches up). Otherwise they start no earlier than `now`.
    Clock::time_point book(std::size_t count, Clock::time_point now, bool backlog);
    // book() and sleep until the batch is through.
    void pass(std::size_t count, bool backlog);

private:
    const bool paced_;
    const double byteNs_;
    std::size_t batch_;
    Clock::time_point free_{};
};

} // namespace vsim
