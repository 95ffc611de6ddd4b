// The USB backend of vossel-sim's simulated bus, reached through a local socket.
//
// Every request opens its own connection and sends one text line:
//   LIST                 -> "DEV name bus ports id busnum devnum" per device, then "END"
//   OPEN busnum devnum   -> "OK" or "ERR text"; then, on the same connection,
//   CONFIG n, CLAIM n    -> "OK" or "ERR text"
// After a successful CLAIM the connection is the device's bulk pipe: bytes written
// go to endpoint 0x01, bytes read come from endpoint 0x81. The simulator closes the
// connection when the device leaves the bus.

#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "link/socket_lines.h"
#include "link/usb_backend.h"

namespace {

// Each reply line must arrive within this time, for every LIST, OPEN, CONFIG and CLAIM.
constexpr int replyTimeoutMs = 2000;
// The only endpoint that bulkWrite accepts; any other fails with USB_FAILED.
constexpr unsigned char bulkOut = 0x01;
constexpr unsigned char bulkIn = 0x81;

// A move-only owner of one file descriptor, which it closes on destruction or reset. -1 marks no
// descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { reset(); }
    // The moved-from object is set to -1 so that only one of the two closes the descriptor.
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Waits for `events` on the socket; false when the time ran out.
bool waitFor(int fd, short events, int timeoutMs, short& revents)
{
    // Interrupted polls are retried. Any other poll error returns false, the same as a time-out,
    // and revents is then 0.
    pollfd p{fd, events, 0};
    int r;
    do
        r = ::poll(&p, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    revents = r > 0 ? p.revents : 0;
    return r > 0;
}

Socket connectTo(const QByteArray& path, std::string& error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero: on a 108-byte sun_path, a 108-byte path
    // is rejected. The address is zero-filled, so the copy ends terminated.
    if (path.size() >= qsizetype(sizeof address.sun_path)) {
        error = "socket path too long";
        return Socket();
    }
    std::copy(path.begin(), path.end(), address.sun_path);
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid() || ::connect(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // errno comes from whichever of socket or connect failed.
        error = "simulated bus not reachable: " + std::string(std::strerror(errno));
        return Socket();
    }
    return s;
}

// Sends a command and reads its "OK" or "ERR text" reply.
bool command(int fd, const std::string& text, std::string& error)
{
    std::string reply;
    const std::string line = text + "\n";
    // A send that fails, or no reply line within replyTimeoutMs, is worded as a device that has
    // gone.
    if (!SocketSendAll(fd, line.data(), line.size()) || !SocketReadLine(fd, reply, replyTimeoutMs)) {
        error = "No such device (it may have been disconnected)";
        return false;
    }
    if (reply == "OK")
        return true;
    // "ERR busy" leaves the text "busy", while any other reply is kept whole as the error.
    error = reply.rfind("ERR ", 0) == 0 ? reply.substr(4) : reply;
    return false;
}

bool parseDevice(const QString& line, UsbBusDevice& d)
{
    // For example, "DEV 1-2.3 1 2.3 abcd0001 1 5" gives name 1-2.3, bus 1, ports {2,3}, id
    // 0xabcd0001, busnum 1 and devnum 5.
    const QStringList f = line.split(QLatin1Char(' '));
    if (f.size() != 7 || f[0] != QLatin1String("DEV"))
        return false;
    // Port numbers are not checked for validity, and "-" stands for an empty port list.
    bool ok[5] = {};
    d.name = f[1];
    d.bus = static_cast<std::uint8_t>(f[2].toUInt(&ok[0]));
    d.ports.clear();
    if (f[3] != QLatin1String("-")) {
        for (const QString& port : f[3].split(QLatin1Char('.')))
            d.ports.push_back(static_cast<std::uint8_t>(port.toUInt()));
    }
    d.id = f[4].toUInt(&ok[1], 16);
    d.busnum = f[5].toInt(&ok[2]);
    d.devnum = f[6].toInt(&ok[3]);
    return ok[0] && ok[1] && ok[2] && ok[3];
}

class SimUsbHandle : public UsbHandle {
public:
    // Takes over the connection that OPEN succeeded on, and with it the device session.
    explicit SimUsbHandle(Socket socket) : socket_(std::move(socket)) {}

    UsbStatus setConfiguration(int configuration) override
    {
        return control("CONFIG " + std::to_string(configuration));
    }
    UsbStatus claimInterface(int interfaceNumber) override
    {
        const UsbStatus s = control("CLAIM " + std::to_string(interfaceNumber));
        // claimed_ follows the result of the last CLAIM, so a failed CLAIM leaves the pipe
        // unusable.
        claimed_ = s == USB_OK;
        return s;
    }
    // This only clears the local flag; nothing is sent to the simulator.
    void releaseInterface(int) override { claimed_ = false; }

    UsbStatus bulkWrite(unsigned char endpoint, const unsigned char* data, int size, unsigned int timeoutMs,
                        int& transferred) override
    {
        transferred = 0;
        if (UsbStatus s = checkPipe(endpoint, bulkOut); s != USB_OK)
            return s;
        // One deadline covers the whole write, and each wait gets only what remains. With 100 ms
        // and a first send after 30 ms, the next wait is at most 70 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (transferred < size) {
            short revents = 0;
            if (!waitFor(socket_.fd(), POLLOUT, remaining(deadline), revents))
                return fail(USB_TIMEOUT, "Operation timed out");
            // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. MSG_DONTWAIT
            // keeps all waiting inside waitFor.
            const ssize_t n = ::send(socket_.fd(), data + transferred, std::size_t(size - transferred),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // A zero result or any other error means the simulator closed the pipe, so the device
            // has left.
            if (n <= 0)
                return gone();
            transferred += int(n);
        }
        return USB_OK;
    }

    UsbStatus bulkRead(unsigned char endpoint, unsigned char* buffer, int size, unsigned int timeoutMs,
                       int& transferred) override
    {
        transferred = 0;
        if (UsbStatus s = checkPipe(endpoint, bulkIn); s != USB_OK)
            return s;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            short revents = 0;
            if (!waitFor(socket_.fd(), POLLIN, remaining(deadline), revents))
                return fail(USB_TIMEOUT, "Operation timed out");
            // Returns whatever has arrived, up to `size`; a short read counts as success.
            const ssize_t n = ::recv(socket_.fd(), buffer, std::size_t(size), MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // recv returning 0 means the simulator closed the connection, which marks the device
            // leaving the bus.
            if (n <= 0)
                return gone();
            transferred = int(n);
            return USB_OK;
        }
    }

    std::string errorText() const override { return error_; }

private:
    static int remaining(std::chrono::steady_clock::time_point deadline)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamping at 0 matters because a negative timeout would make poll wait forever.
        return int(std::max<long long>(left.count(), 0));
    }

    UsbStatus control(const std::string& text)
    {
        // Once claimed, the connection carries bulk data, so control commands are refused instead
        // of being sent into the pipe.
        if (claimed_)
            return fail(USB_BUSY, "Resource busy");
        std::string error;
        if (command(socket_.fd(), text, error))
            return USB_OK;
        // The simulator's reply text decides between USB_BUSY and USB_FAILED.
        return fail(error.find("busy") != std::string::npos ? USB_BUSY : USB_FAILED, error);
    }

    UsbStatus checkPipe(unsigned char endpoint, unsigned char expected)
    {
        // After gone() has reset the socket, every transfer reports USB_NO_DEVICE.
        if (!socket_.valid())
            return fail(USB_NO_DEVICE, "No such device (it may have been disconnected)");
        if (!claimed_ || endpoint != expected)
            return fail(USB_FAILED, "Invalid parameter");
        return USB_OK;
    }

    UsbStatus gone()
    {
        // Closing the descriptor makes later transfers fail fast through checkPipe.
        socket_.reset();
        return fail(USB_NO_DEVICE, "No such device (it may have been disconnected)");
    }

    UsbStatus fail(UsbStatus status, std::string text)
    {
        error_ = std::move(text);
        return status;
    }

    Socket socket_;
    bool claimed_ = false;
    std::string error_;
};

class SimUsbBackend : public UsbBackend {
public:
    explicit SimUsbBackend(const QString& path) : path_(path.toLocal8Bit()) {}

    UsbStatus listDevices(std::vector<UsbBusDevice>& out) override
    {
        out.clear();
        // Each request opens a connection of its own, which closes again when `s` goes out of
        // scope.
        Socket s = connectTo(path_, error_);
        if (!s.valid())
            return USB_FAILED;
        if (!SocketSendAll(s.fd(), "LIST\n", 5))
            return listFailed();
        std::string line;
        // Unparsable lines are skipped. Without "END" before a time-out or close, the call fails.
        while (SocketReadLine(s.fd(), line, replyTimeoutMs)) {
            if (line == "END")
                return USB_OK;
            UsbBusDevice d;
            if (parseDevice(QString::fromStdString(line), d))
                out.push_back(d);
        }
        return listFailed();
    }

    std::unique_ptr<UsbHandle> open(const UsbBusDevice& device) override
    {
        Socket s = connectTo(path_, error_);
        if (!s.valid())
            return nullptr;
        if (!command(s.fd(), "OPEN " + std::to_string(device.busnum) + " " + std::to_string(device.devnum), error_))
            return nullptr;
        // The open connection moves into the handle, and CONFIG and CLAIM then follow on it.
        return std::make_unique<SimUsbHandle>(std::move(s));
    }

    std::string errorText() const override { return error_; }

private:
    UsbStatus listFailed()
    {
        error_ = "simulated bus did not answer";
        return USB_FAILED;
    }

    // Kept as local 8-bit bytes because that is what is copied into sun_path.
    const QByteArray path_;
    std::string error_;
};

} // namespace

std::unique_ptr<UsbBackend> CreateSimUsbBackend(const QString& socketPath)
{
    return std::make_unique<SimUsbBackend>(socketPath);
}
