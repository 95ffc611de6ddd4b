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
    // Books `count` bytes that are ready at `now` and returns when the last of them is
    // through. A batch that follows the previous one closely continues the line where
    // it left off, so oversleeping does not add up over a long transfer.
    Clock::time_point book(std::size_t count, Clock::time_point now);
    // book() and sleep until the batch is through.
    void pass(std::size_t count);

private:
    const bool paced_;
    const double byteNs_;
    std::size_t batch_;
    Clock::time_point free_{};
};

} // namespace vsim
