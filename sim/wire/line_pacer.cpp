/*
 * Times one direction of a serial line. Each call books a batch after the time the line is next
 * free and sleeps until the batch has crossed; unpaced pacers return at once.
 */
#include "sim/wire/line_pacer.h"

#include <algorithm>
#include <thread>

namespace vsim {

namespace {
constexpr int BITS_PER_BYTE = 10;
constexpr double BATCH_SECONDS = 0.005;
} // namespace

LinePacer::LinePacer(int baudRate, bool paced)
    : paced_(paced && baudRate > 0),
      byteNs_(baudRate > 0 ? 1e9 * BITS_PER_BYTE / baudRate : 0),
      batch_(std::max<std::size_t>(1, baudRate > 0 ? std::size_t(baudRate * BATCH_SECONDS / BITS_PER_BYTE) : 1))
{
}

std::size_t LinePacer::batchBytes() const
{
    return paced_ ? batch_ : 65536;
}

LinePacer::Clock::time_point LinePacer::book(std::size_t count, Clock::time_point now, bool backlog)
{
    if (!paced_)
        return now;
    // A backlog batch starts when the line is next free, even if that time has passed, so a late
    // wake-up is made up for.
    const Clock::time_point start = backlog ? free_ : std::max(free_, now);
    free_ = start + std::chrono::nanoseconds(static_cast<long long>(count * byteNs_));
    return free_;
}

void LinePacer::pass(std::size_t count, bool backlog)
{
    if (!paced_)
        return;
    std::this_thread::sleep_until(book(count, Clock::now(), backlog));
}

} // namespace vsim
