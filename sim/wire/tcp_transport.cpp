/*
 * Serves one TCP host at a time on the loopback interface. The receive thread runs read(), which
 * polls the eventfd, the listener and the current host, then accepts a new host or drops one that
 * left. It releases the shared lock first, because accepting and dropping need the exclusive one.
 * Each accepted host increments session_, which readers compare to notice a new connection. Writes
 * with no host connected succeed and send nothing.
 */
#include "sim/wire/tcp_transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/frame.h"
#include "link/packet_parser.h"

namespace vsim {

namespace {
std::string errnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}
} // namespace

std::unique_ptr<TcpTransport> TcpTransport::create(unsigned short port, std::string* error)
{
    auto fail = [&](const std::string& text, int fd = -1) {
        if (error)
            *error = errnoText(text);
        if (fd >= 0)
            ::close(fd);
        return std::unique_ptr<TcpTransport>();
    };
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return fail("cannot create a socket");
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail("cannot listen on 127.0.0.1:" + std::to_string(port), listener);
    // getsockname reads back the port the system chose when port is 0.
    if (::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail("cannot listen on 127.0.0.1:" + std::to_string(port), listener);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return fail("cannot create an event descriptor", listener);
    return std::unique_ptr<TcpTransport>(new TcpTransport(listener, wake, ntohs(address.sin_port)));
}

TcpTransport::TcpTransport(int listener, int wake, unsigned short port)
    : listener_(listener), wake_(wake), port_(port)
{
}

TcpTransport::~TcpTransport()
{
    close();
    ::close(wake_);
}

int TcpTransport::read(unsigned char* buffer, std::size_t max, int timeoutMs)
{
    bool newHost = false;
    {
        std::shared_lock lock(fdLock_);
        if (closed_)
            return -1;
        pollfd fds[3] = {{wake_, POLLIN, 0}, {listener_, POLLIN, 0}, {host_, POLLIN, 0}};
        // The host descriptor is polled only while a host is connected.
        const int r = ::poll(fds, host_ >= 0 ? 3 : 2, timeoutMs);
        if (closed_)
            return -1;
        if (r <= 0)
            return 0;
        // A waiting connection takes priority over data from the current host, which is then
        // replaced.
        newHost = fds[1].revents & POLLIN;
        if (!newHost && host_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(host_, buffer, max, 0);
            if (n > 0)
                return int(n);
            // EAGAIN and EINTR mean no data yet; a zero count (the host closed) or any other error
            // falls through to dropHost.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return 0;
        } else if (!newHost) {
            return 0;
        }
    }
    // A new host, or the host left.
    if (newHost)
        acceptHost();
    else
        dropHost();
    return 0;
}

void TcpTransport::acceptHost()
{
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The listener is non-blocking, so a connection that is gone before it is accepted makes
    // accept4 fail, and the read simply returns 0.
    if (fd < 0)
        return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The old host is disconnected before the new socket replaces it.
    dropHost();
    std::unique_lock lock(fdLock_);
    host_ = fd;
    // The session is incremented only after host_ is set, so a reader that sees the new session
    // also finds the new socket.
    ++session_;
}

void TcpTransport::dropHost()
{
    {
        // A write blocked on the old host returns once its socket is shut down.
        std::shared_lock lock(fdLock_);
        if (host_ >= 0)
            ::shutdown(host_, SHUT_RDWR);
    }
    std::unique_lock lock(fdLock_);
    if (host_ >= 0)
        ::close(host_);
    host_ = -1;
}

bool TcpTransport::write(const unsigned char* data, std::size_t size)
{
    std::shared_lock lock(fdLock_);
    while (size > 0 && !closed_ && host_ >= 0) {
        // MSG_NOSIGNAL makes a vanished host fail the send with an error instead of raising
        // SIGPIPE.
        const ssize_t n = ::send(host_, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= std::size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break; // the host is gone: the rest is lost with it
        pollfd fds[2] = {{host_, POLLOUT, 0}, {wake_, POLLIN, 0}};
        ::poll(fds, 2, -1);
    }
    // A write with no host, or one whose host left partway through, still returns true while the
    // transport is open.
    return !closed_;
}

void TcpTransport::close()
{
    if (closed_.exchange(true))
        return;
    const std::uint64_t one = 1;
    // Wakes any poll still holding the shared lock so the exclusive lock can be acquired.
    [[maybe_unused]] const ssize_t w = ::write(wake_, &one, sizeof one);
    std::unique_lock lock(fdLock_);
    if (host_ >= 0)
        ::close(host_);
    ::close(listener_);
    host_ = listener_ = -1;
}

bool TcpTransport::isOpen() const
{
    return !closed_;
}

unsigned char TcpTransport::frameStartByte() const
{
    return FRAME_START_HOST;
}

int TcpTransport::parserMode() const
{
    return PARSER_MODE_HOST;
}

std::string TcpTransport::hostName() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

std::uint64_t TcpTransport::session() const
{
    return session_;
}

} // namespace vsim
