/*
 * Provides a pseudo-terminal as a Transport. The slave is configured raw and held open, and the
 * master carries the traffic. fdLock_ is held shared while descriptors are in use and exclusive
 * while they are closed, and the eventfd wakes blocked polls so close() can take the exclusive
 * lock. The parser mode follows the host's XON/XOFF settings on the slave.
 */
#include "sim/wire/pty_transport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include "link/frame.h"
#include "link/packet_parser.h"

namespace vsim {

namespace {
std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// A fresh line behaves like an unconfigured serial port: raw bytes, no echo (an
// echoing terminal would send the host's own requests back to it), no flow control.
bool makeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    // CLOCAL ignores modem control lines and CREAD enables the receiver, as on a bare serial port.
    t.c_cflag |= CLOCAL | CREAD;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}
} // namespace

std::unique_ptr<PtyTransport> PtyTransport::create(std::string* error)
{
    // Closes whichever descriptors were already opened and returns null, setting the message when
    // error is not null.
    auto fail = [&](const std::string& text, int a = -1, int b = -1, int c = -1) {
        for (int fd : {a, b, c})
            if (fd >= 0)
                ::close(fd);
        if (error)
            *error = text;
        return std::unique_ptr<PtyTransport>();
    };
    // The master is non-blocking, so a read after poll never blocks and a full buffer shows up as
    // EAGAIN in write().
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0)
        return fail(errnoText("cannot create a pseudo-terminal"));
    if (grantpt(master) != 0 || unlockpt(master) != 0)
        return fail(errnoText("cannot unlock the pseudo-terminal"), master);
    char name[128] = {0};
    if (ptsname_r(master, name, sizeof name) != 0)
        return fail(errnoText("cannot name the pseudo-terminal"), master);
    // This descriptor stays open for the transport's lifetime, so the line survives the host
    // closing its own end.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return fail(errnoText("cannot open the pseudo-terminal's slave"), master);
    if (!makeRaw(slave))
        return fail(errnoText("cannot configure the pseudo-terminal"), master, slave);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return fail(errnoText("cannot create an event descriptor"), master, slave);
    return std::unique_ptr<PtyTransport>(new PtyTransport(master, slave, wake, name));
}

PtyTransport::PtyTransport(int master, int slave, int wake, std::string slaveName)
    : master_(master), slave_(slave), wake_(wake), slaveName_(std::move(slaveName))
{
}

PtyTransport::~PtyTransport()
{
    close();
    ::close(wake_);
}

int PtyTransport::read(unsigned char* buffer, std::size_t max, int timeoutMs)
{
    std::shared_lock lock(fdLock_);
    if (closed_)
        return -1;
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const int r = ::poll(fds, 2, timeoutMs);
    // A close() during the poll wakes it through the eventfd; this check turns that wake-up into
    // -1.
    if (closed_)
        return -1;
    // A timeout, or activity only on the eventfd, reads as no data.
    if (r <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        return 0;
    const ssize_t n = ::read(master_, buffer, max);
    if (n > 0)
        return static_cast<int>(n);
    // EIO would mean no slave is open; ours always is, so treat anything as "nothing yet".
    return 0;
}

bool PtyTransport::write(const unsigned char* data, std::size_t size)
{
    std::shared_lock lock(fdLock_);
    while (size > 0) {
        if (closed_)
            return false;
        const ssize_t n = ::write(master_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        // EAGAIN and EINTR are retried after a poll; any other error fails the write.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // The host is not reading and the terminal's buffer is full: wait until it drains.
        pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_, POLLIN, 0}};
        ::poll(fds, 2, -1);
    }
    return !closed_;
}

void PtyTransport::close()
{
    // Only the first call closes anything; later calls return at once.
    if (closed_.exchange(true))
        return;
    const std::uint64_t one = 1;
    // Signalling before taking the exclusive lock wakes any poll still holding the shared lock, so
    // the lock can be acquired.
    [[maybe_unused]] const ssize_t w = ::write(wake_, &one, sizeof one);
    std::unique_lock lock(fdLock_);
    ::close(master_);
    ::close(slave_);
    master_ = slave_ = -1;
}

bool PtyTransport::isOpen() const
{
    return !closed_;
}

unsigned char PtyTransport::frameStartByte() const
{
    return FRAME_START_SERIAL;
}

int PtyTransport::parserMode() const
{
    std::shared_lock lock(fdLock_);
    termios t{};
    // Terminal attributes asked on the master are those of the slave, i.e. the host's settings.
    if (closed_ || tcgetattr(master_, &t) != 0)
        return PARSER_MODE_PLAIN;
    return (t.c_iflag & (IXON | IXOFF)) ? PARSER_MODE_ESCAPED : PARSER_MODE_PLAIN;
}

std::string PtyTransport::hostName() const
{
    return slaveName_;
}

} // namespace vsim
