#include "tests/support/tcp_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vtest {

namespace {
using Clock = std::chrono::steady_clock;

// Rounds up, so a deadline 0.3 ms away gives 1 rather than 0, because 0 would make poll return at
// once; a passed deadline gives 0.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// A poll interrupted by a signal is retried with the full timeout again; only a readable fd (data,
// end of stream or error) gives true.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

// A socket bound to a free port on 127.0.0.1, listening when `listening`.
int bindLoopback(unsigned short& port, bool listening)
{
    // Port 0 in the address lets the kernel pick a free port, which getsockname then reads back
    // into `port`.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, 4) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    // port is written only on success; on failure it keeps what the caller passed in.
    port = ntohs(address.sin_port);
    return fd;
}

int listenOnLoopback(unsigned short& port)
{
    return bindLoopback(port, true);
}
} // namespace

TcpPeer::TcpPeer()
{
    // A failure leaves listener_ at -1, so accept always returns false afterwards.
    listener_ = listenOnLoopback(port_);
    if (listener_ < 0)
        ADD_FAILURE() << "cannot listen on loopback: " << std::strerror(errno);
}

TcpPeer::~TcpPeer()
{
    closeClient();
    closeListener();
}

QString TcpPeer::name() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

bool TcpPeer::accept(int timeoutMs)
{
    if (listener_ < 0 || !waitReadable(listener_, timeoutMs))
        return false;
    // A new client replaces the old one, and the old client's unread bytes are dropped with it.
    closeClient();
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ >= 0) {
        // Turns off Nagle's algorithm so that short answers go out at once rather than waiting to
        // be merged.
        const int one = 1;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return client_ >= 0;
}

// Reads until at least `count` bytes are buffered. One recv can bring more than needed, and the
// extra stays in pending_. It returns false on time-out, end of stream or a recv error, keeping
// whatever had already arrived.
bool TcpPeer::fill(std::size_t count, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    unsigned char buffer[65536];
    while (pending_.size() < count) {
        if (client_ < 0 || !waitReadable(client_, remainingMs(deadline)))
            return false;
        const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending_.insert(pending_.end(), buffer, buffer + n);
    }
    return true;
}

Bytes TcpPeer::nextFrame(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The first three bytes are the start byte and the two length bytes.
    if (!fill(3, timeoutMs))
        return {};
    // The length is big-endian and excludes the start byte, the two length bytes and the checksum,
    // hence the +4; length bytes 0x00 0x05 give a frame of 9 bytes.
    const std::size_t size = ((std::size_t(pending_[1]) << 8) | pending_[2]) + 4;
    // The second wait gets only what is left of the one time budget, so a frame's two waits
    // together stay within timeoutMs.
    if (!fill(size, remainingMs(deadline)))
        return {};
    Bytes frame(pending_.begin(), pending_.begin() + std::ptrdiff_t(size));
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(size));
    return frame;
}

bool TcpPeer::quietFor(int timeoutMs)
{
    // Bytes already buffered count as "not quiet" even though the socket itself is idle; no client
    // also gives false.
    return pending_.empty() && client_ >= 0 && !waitReadable(client_, timeoutMs);
}

// Discards whatever the client still sends; true only once recv reports end of stream or an error
// before the deadline.
bool TcpPeer::clientClosed(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    unsigned char buffer[4096];
    while (client_ >= 0 && waitReadable(client_, remainingMs(deadline))) {
        if (::recv(client_, buffer, sizeof buffer, 0) <= 0)
            return true;
    }
    return false;
}

bool TcpPeer::send(const Bytes& bytes)
{
    std::size_t done = 0;
    while (client_ >= 0 && done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE
        // killing the test process.
        const ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    // An empty `bytes` gives true even without a client; a non-empty one with no client gives
    // false.
    return done == bytes.size();
}

void TcpPeer::closeClient()
{
    if (client_ >= 0)
        ::close(client_);
    client_ = -1;
    pending_.clear();
}

void TcpPeer::closeListener()
{
    if (listener_ >= 0)
        ::close(listener_);
    listener_ = -1;
}

// The thread starts at once, so the script may run before the constructor returns; `peer` is
// captured by reference.
ScriptedServer::ScriptedServer(TcpPeer& peer, std::function<void(TcpPeer&)> script)
    : thread_([&peer, script = std::move(script)] { script(peer); })
{
}

ScriptedServer::~ScriptedServer()
{
    join();
}

void ScriptedServer::join()
{
    if (thread_.joinable())
        thread_.join();
}

// The port is free only at the moment its socket closes; 0 when no socket could be bound.
unsigned short UnusedTcpPort()
{
    unsigned short port = 0;
    const int fd = listenOnLoopback(port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Bound but never listening, so a connection attempt is refused while the port stays reserved.
RefusingTcpPort::RefusingTcpPort() : fd_(bindLoopback(port_, false))
{
    if (fd_ < 0)
        ADD_FAILURE() << "cannot bind on loopback: " << std::strerror(errno);
}

RefusingTcpPort::~RefusingTcpPort()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString RefusingTcpPort::name() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

} // namespace vtest
