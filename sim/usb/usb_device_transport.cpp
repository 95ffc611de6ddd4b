/*
 * Gives the module a link over a host connection handed over by the bus. read waits on an eventfd
 * and on the current session's socket, so a new session or a close wakes a reader that had no
 * socket to wait on. write sends to whatever session is current. Sessions sit in shared pointers:
 * a reader or writer holding one keeps the socket open, while close, leave or a hang-up ends it
 * with shutdown. The reenumeration thread calls leave and comeBack, which hide the device from
 * listings and later show it under a fresh device number.
 */
#include "sim/usb/usb_device_transport.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/usb/usb_bus.h"

namespace vsim {

struct UsbDeviceTransport::Session {
    explicit Session(int s) : socket(s) {}
    ~Session() { ::close(socket); }
    // Wakes whoever waits on the socket; the host sees the pipe vanish.
    void end() { ::shutdown(socket, SHUT_RDWR); }
    const int socket;
};

UsbDeviceTransport::UsbDeviceTransport(UsbBus& bus, std::vector<std::uint8_t> ports, std::uint32_t id)
    : UsbDeviceLink(std::move(ports)), bus_(bus), id_(id), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      devnum_(bus.nextDevnum())
{
    bus_.add(this);
}

UsbDeviceTransport::~UsbDeviceTransport()
{
    // Leaving the bus first, under the bus mutex, keeps any open from reaching this object while
    // it is torn down. close sets closed_ before the reenumeration stops, so a callback still
    // running returns early.
    bus_.remove(this);
    close();
    reenumeration_.stop();
    if (wake_ >= 0)
        ::close(wake_);
}

std::shared_ptr<UsbDeviceTransport::Session> UsbDeviceTransport::currentSession() const
{
    std::lock_guard lock(mutex_);
    return session_;
}

void UsbDeviceTransport::dropSession(const std::shared_ptr<Session>& s)
{
    std::lock_guard lock(mutex_);
    if (s && session_ == s) {
        session_->end();
        session_.reset();
    }
}

void UsbDeviceTransport::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

int UsbDeviceTransport::read(unsigned char* buffer, std::size_t max, int timeoutMs)
{
    const std::shared_ptr<Session> s = currentSession();
    // -1 means closed for good. 0 means nothing arrived: a timeout, a wake-up, or a session that
    // just ended.
    if (!isOpen())
        return -1;
    // With no session, the socket slot is -1, which poll ignores, so only the eventfd or the
    // timeout ends the wait.
    pollfd fds[2] = {{wake_, POLLIN, 0}, {s ? s->socket : -1, POLLIN, 0}};
    int r;
    do
        r = ::poll(fds, 2, timeoutMs);
    while (r < 0 && errno == EINTR);
    if (fds[0].revents & POLLIN) {
        // Reading the eventfd resets its count, so the next poll blocks again.
        std::uint64_t drained = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake_, &drained, sizeof drained);
    }
    if (!isOpen())
        return -1;
    if (!s || !fds[1].revents)
        return 0;
    const ssize_t n = ::recv(s->socket, buffer, max, MSG_DONTWAIT);
    if (n > 0)
        return int(n);
    // A recv of 0 means the host closed its end. EAGAIN is a readiness that yielded nothing and
    // leaves the session in place.
    if (n == 0 || (errno != EAGAIN && errno != EINTR))
        dropSession(s); // the host let go of the device; it stays on the bus
    return 0;
}

bool UsbDeviceTransport::write(const unsigned char* data, std::size_t size)
{
    const std::shared_ptr<Session> s = currentSession();
    while (s && size > 0) {
        const ssize_t n = ::send(s->socket, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            dropSession(s);
            break;
        }
        data += n;
        size -= std::size_t(n);
    }
    // A dropped or missing session still returns true while the device is open; only close makes
    // write return false.
    return isOpen();
}

void UsbDeviceTransport::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        present_ = false;
        if (session_)
            session_->end();
        session_.reset();
    }
    wake();
}

bool UsbDeviceTransport::isOpen() const
{
    std::lock_guard lock(mutex_);
    return !closed_;
}

void UsbDeviceTransport::restart(int disappearMs, int reappearMs)
{
    reenumeration_.schedule(disappearMs, reappearMs);
}

std::uint64_t UsbDeviceTransport::session() const
{
    std::lock_guard lock(mutex_);
    return sessions_;
}

bool UsbDeviceTransport::present() const
{
    std::lock_guard lock(mutex_);
    return present_;
}

void UsbDeviceTransport::leave()
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return;
    present_ = false;
    if (session_)
        session_->end();
    session_.reset();
}

void UsbDeviceTransport::comeBack()
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return;
    // A return always takes a new number from the bus, so a host still holding the old number
    // finds no match on OPEN.
    devnum_ = bus_.nextDevnum();
    present_ = true;
}

std::optional<UsbBusEntry> UsbDeviceTransport::entry() const
{
    std::lock_guard lock(mutex_);
    if (!present_)
        return std::nullopt;
    return UsbBusEntry{UsbDeviceName(ports()), ports(), id_, devnum_};
}

bool UsbDeviceTransport::attach(int devnum, int socket)
{
    {
        std::lock_guard lock(mutex_);
        if (!present_ || devnum != devnum_ || session_)
            return false;
        session_ = std::make_shared<Session>(socket);
        ++sessions_;
    }
    // Wakes a reader that waited with no socket, so its next poll includes the new session.
    wake();
    return true;
}

bool UsbDeviceTransport::claimed()
{
    std::lock_guard lock(mutex_);
    // A host that closed its handle has let go, even when the receive side has not
    // read up to the end of its connection yet.
    pollfd p{session_ ? session_->socket : -1, POLLRDHUP, 0};
    if (session_ && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        session_->end();
        session_.reset();
    }
    return session_ != nullptr;
}

} // namespace vsim
