/*
 * A non-blocking pseudo-terminal master that a test uses to play the target. The constructor opens
 * and unlocks it, records the slave's path and puts the line into raw mode, and ADD_FAILURE marks
 * any setup failure. write and readSome loop over non-blocking calls and poll against a single
 * deadline. stopSlaveOutput turns on packet mode to see the slave's output stop. waitForSlaveInput
 * counts the slave's pending input through a second descriptor.
 */
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace vtest {

namespace {
// Rounds up, so 0.3 ms left gives 1 rather than a poll that returns at once. A past deadline gives
// 0.
int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
} // namespace

PtyPair::PtyPair()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The slave cannot be opened until grantpt and unlockpt succeed. On failure master_ is -1, so
    // valid() is false and every method returns early.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        closeMaster();
        return;
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        ADD_FAILURE() << "no slave name: " << std::strerror(errno);
        closeMaster();
        return;
    }
    slavePath_ = name;
    termios tio;
    // Raw mode on the master's terminal settings passes bytes through without echo or translation.
    if (::tcgetattr(master_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(master_, TCSANOW, &tio);
    }
}

PtyPair::~PtyPair()
{
    closeMaster();
}

// Safe to call twice: the descriptor is closed once, and master_ then stays -1.
void PtyPair::closeMaster()
{
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

bool PtyPair::write(const Bytes& bytes, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (master_ < 0)
            return false;
        // A partial write only advances done, and the loop writes the rest.
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{master_, POLLOUT, 0};
        // A poll time-out ends the write with false, while a poll error just retries the write.
        if (::poll(&p, 1, remainingMs(deadline)) == 0)
            return false;
    }
    return true;
}

Bytes PtyPair::readSome(std::size_t max, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes out(max);
    while (master_ >= 0) {
        // One read, so the result holds what has already arrived, up to max bytes, not max bytes
        // exactly.
        const ssize_t n = ::read(master_, out.data(), max);
        if (n > 0) {
            out.resize(static_cast<std::size_t>(n));
            return out;
        }
        // EIO: the slave side is closed; nothing will arrive.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
        pollfd p{master_, POLLIN, 0};
        const int wait = remainingMs(deadline);
        // A wait of 0 stops at once rather than polling with a zero time-out in a loop.
        if (wait == 0 || ::poll(&p, 1, wait) == 0)
            break;
    }
    return {};
}

bool PtyPair::stopSlaveOutput(unsigned char stop, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // In packet mode the master learns when the slave's output stops.
    int on = 1;
    // In packet mode each read starts with a control byte, and TIOCPKT_STOP in it reports that the
    // slave's output was stopped.
    if (master_ < 0 || ::ioctl(master_, TIOCPKT, &on) != 0)
        return false;
    bool stopped = false;
    if (write({stop}, timeoutMs)) {
        while (!stopped) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, remainingMs(deadline)) <= 0)
                break;
            unsigned char packet[64];
            const ssize_t n = ::read(master_, packet, sizeof packet);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // A TIOCPKT_DATA byte means the read took slave output. The loop gives up and returns
            // false, so the slave must not have output pending.
            if (n <= 0 || packet[0] == TIOCPKT_DATA)
                break; // the slave had output waiting: not ours to take
            stopped = (packet[0] & TIOCPKT_STOP) != 0;
        }
    }
    // Packet mode is switched off on every path after the first ioctl succeeded, so later readSome
    // calls see plain data.
    int off = 0;
    ::ioctl(master_, TIOCPKT, &off);
    return stopped;
}

bool PtyPair::waitForSlaveInput(std::size_t count, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A second descriptor of the slave only looks: it never reads.
    const int watcher = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (watcher < 0)
        return false;
    int waiting = 0;
    // Checks FIONREAD every millisecond until count bytes wait, the deadline passes or the ioctl
    // fails.
    for (;;) {
        if (::ioctl(watcher, FIONREAD, &waiting) != 0 || std::size_t(waiting) >= count || remainingMs(deadline) == 0)
            break;
        ::usleep(1000);
    }
    ::close(watcher);
    // A failed ioctl leaves waiting at its last value, and the deadline case still needs count
    // bytes to return true.
    return waiting >= 0 && std::size_t(waiting) >= count;
}

} // namespace vtest
