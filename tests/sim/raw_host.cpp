/*
 * Implements the test host's side of the link over a file descriptor. It opens the device in raw
 * mode, sends frames built by the link helpers, and rebuilds incoming bytes into frames with a
 * parser. Every wait is bounded by a deadline in milliseconds. receiveFrame, waitEvent and
 * readResponse all draw from the same parser, so a frame skipped while looking for another kind is
 * consumed. Reads carry the fixed request id RID, and only answers with that id are taken. Writes
 * send their frame and wait for nothing.
 */
#include "raw_host.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "link/frame.h"
#include "link/memory_access.h"

namespace vsim_test {

namespace {
using Clock = std::chrono::steady_clock;
// Sent with every read request and required in the answer at frame byte 4.
constexpr unsigned char RID = 0x80;

// Clamps an elapsed deadline to 0. poll then returns at once instead of waiting without end, which
// a negative timeout would cause.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}
} // namespace

// If open fails, fd_ stays negative and nothing is configured. CLOCAL ignores modem control lines.
// The final flush drops any bytes left from before. Software flow control and the escaped parser
// mode go together.
RawHost::RawHost(const std::string& path, bool xonxoff) : xonxoff_(xonxoff)
{
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (xonxoff)
        t.c_iflag |= IXON | IXOFF;
    tcsetattr(fd_, TCSANOW, &t);
    tcflush(fd_, TCIOFLUSH);
    parser_.setMode(xonxoff ? PARSER_MODE_ESCAPED : PARSER_MODE_PLAIN);
}

RawHost::~RawHost()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Repeats write until every byte is out, because write may take fewer bytes. It stops quietly on
// an error or a zero-length write.
void RawHost::sendRaw(const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

void RawHost::sendFrame(const Bytes& frame)
{
    sendRaw(xonxoff_ ? escapePacket(frame) : frame);
}

// A frame already parsed is returned without reading. Otherwise the method reads and feeds bytes
// until the parser holds a frame. It returns nullopt on timeout, on poll activity without readable
// data, or on end of file.
std::optional<Bytes> RawHost::receiveFrame(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!parser_.hasPacket()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0 || !(p.revents & POLLIN))
            return std::nullopt;
        unsigned char buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        parser_.feed(buffer, int(n));
    }
    return parser_.takePacket();
}

// Returns false if a parsed frame is waiting. Otherwise it returns true only if no byte arrives
// within the timeout, and it reads nothing.
bool RawHost::silentFor(int timeoutMs)
{
    if (parser_.hasPacket())
        return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 0;
}

// Reads and discards incoming data until a hangup, an error or end of file, all of which return
// true. Only a timeout returns false.
bool RawHost::hungUp(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0)
            return false;
        if (p.revents & (POLLHUP | POLLERR))
            return true;
        unsigned char buffer[4096];
        if (::read(fd_, buffer, sizeof buffer) <= 0)
            return true;
    }
}

// Frames other than the wanted event are discarded until the deadline.
bool RawHost::waitEvent(std::uint32_t id, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::optional<Bytes> frame = receiveFrame(remainingMs(deadline));
        if (!frame)
            return false;
        std::uint32_t got = 0;
        if (IsEvent(*frame, got) && got == id)
            return true;
    }
}

// Accepts only a read response with RID at byte 4 and a length of size + 6. The data runs from
// byte 5 to the last byte, which is excluded. For example, read32 expects 4 data bytes in a
// 10-byte frame.
std::optional<Bytes> RawHost::readResponse(const Bytes& request, std::size_t size, int timeoutMs)
{
    sendFrame(request);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::optional<Bytes> frame = receiveFrame(remainingMs(deadline));
        if (!frame)
            return std::nullopt;
        if (IsReadResponse(*frame) && (*frame)[4] == RID && frame->size() == size + 6)
            return Bytes(frame->begin() + 5, frame->end() - 1);
    }
}

std::optional<std::uint32_t> RawHost::read32(std::uint32_t address, int timeoutMs)
{
    Bytes request;
    AppendReadRequest(request, CMD_READ32, address, RID);
    const auto data = readResponse(request, 4, timeoutMs);
    return data ? std::optional<std::uint32_t>(LoadLe32(data->data())) : std::nullopt;
}

std::optional<std::uint8_t> RawHost::readInternal8(std::uint32_t reg, int timeoutMs)
{
    Bytes request;
    AppendReadRequest(request, CMD_READ_INTERNAL8, reg, RID);
    const auto data = readResponse(request, 1, timeoutMs);
    return data ? std::optional<std::uint8_t>((*data)[0]) : std::nullopt;
}

std::optional<Bytes> RawHost::readBlock(std::uint32_t address, std::uint16_t count, int timeoutMs)
{
    Bytes request;
    AppendReadBlockRequest(request, address, RID, count);
    return readResponse(request, count, timeoutMs);
}

// Sent as a 4-byte CMD_WRITE32 block in little-endian order.
void RawHost::write32(std::uint32_t address, std::uint32_t value)
{
    writeBlock(address, Le32(value));
}

void RawHost::writeBlock(std::uint32_t address, const Bytes& data)
{
    Bytes request;
    AppendWriteRequest(request, CMD_WRITE32, address, data.data(), data.size());
    sendFrame(request);
}

void RawHost::writeInternal8(std::uint32_t reg, std::uint8_t value)
{
    Bytes request;
    AppendWriteRequest(request, CMD_WRITE_INTERNAL8, reg, &value, 1);
    sendFrame(request);
}

// Byte 0 of the argument is the flow byte, and the remaining bytes are the payload, so the
// argument must not be empty.
Bytes Frame(const Bytes& payloadWithFlow)
{
    return BuildFrame(FRAME_START_SERIAL, payloadWithFlow[0], payloadWithFlow.data() + 1, payloadWithFlow.size() - 1);
}

Bytes Le32(std::uint32_t v)
{
    Bytes b(4);
    StoreLe32(b.data(), v);
    return b;
}

} // namespace vsim_test
