#include "link/debug_host_device.h"

#include <algorithm>

#include "link/count_down_timer.h"
#include "link/frame.h"
#include "link/target_error.h"

namespace {
constexpr std::size_t receiveBufferSize = 0x11000; // more than the largest frame
constexpr unsigned int frameHeaderSize = 4;         // start byte, length, flow id
constexpr unsigned int sendBytesPerExtraMs = 16;
} // namespace

DebugHostDevice::DebugHostDevice()
    : receiveBuffer_(new unsigned char[receiveBufferSize]),
      defaultTimeout_(std::max(serial_.getDefaultReadTimeout(), serial_.getDefaultWriteTimeout()))
{
    resetParser();
}

DebugHostDevice::~DebugHostDevice() = default;

void DebugHostDevice::resetParser()
{
    parser_.setMode(serial_.getFlowCtrl() == FLOW_XONXOFF ? PARSER_MODE_ESCAPED : PARSER_MODE_PLAIN);
}

int DebugHostDevice::open(const QString& name)
{
    return serial_.open(name);
}

QString DebugHostDevice::errorString() const
{
    return serial_.errorString();
}

int DebugHostDevice::close()
{
    return serial_.close();
}

bool DebugHostDevice::ready() const
{
    return serial_.ready();
}

bool DebugHostDevice::setBaudRate(int baudRate)
{
    return serial_.setBaudRate(baudRate);
}

bool DebugHostDevice::setFlowCtrl(int flowCtrl)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool applied = serial_.setFlowCtrl(flowCtrl);
    if (applied)
        resetParser();
    return applied;
}

unsigned int DebugHostDevice::connectionMode()
{
    return CONNECTION_DEBUGHOST;
}

unsigned int DebugHostDevice::defaultTimeout()
{
    return defaultTimeout_;
}

unsigned int DebugHostDevice::maxWriteBlockSize()
{
    return 32768;
}

unsigned int DebugHostDevice::maxReadBlockSize()
{
    return 0; // the serial debug host has no block-read command
}

unsigned int DebugHostDevice::maxReadBatchSize()
{
    return 512;
}

void DebugHostDevice::comBreak()
{
    std::lock_guard<std::mutex> lock(mutex_);
    serial_.comBreak();
}

int DebugHostDevice::reopen(int, int)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int result = serial_.reopen();
    if (result < 0)
        return result;
    resetParser();
    return TARGET_OK;
}

void DebugHostDevice::wakeWaits()
{
    serial_.wake(); // not under mutex_: a receive holds that while it waits
}

int DebugHostDevice::sendPacket(const std::vector<unsigned char>& frame, unsigned int timeout)
{
    if (!serial_.ready())
        return TARGET_ERR_NO_DEVICE;
    if (timeout == DEFAULT_TIMEOUT)
        timeout = serial_.getDefaultReadTimeout() + static_cast<unsigned int>(frame.size() / sendBytesPerExtraMs);
    const bool escaped = serial_.getFlowCtrl() == FLOW_XONXOFF && HasEscapes(frame.data(), frame.size());
    const std::vector<unsigned char> escapedFrame = escaped ? escapePacket(frame) : std::vector<unsigned char>();
    const std::vector<unsigned char>& wire = escaped ? escapedFrame : frame;
    const int written = serial_.write(wire.data(), static_cast<unsigned int>(wire.size()), timeout);
    if (written < 0)
        return written;
    return static_cast<std::size_t>(written) == wire.size() ? TARGET_OK : TARGET_ERR_IO;
}

// Never more than the current frame still needs, so the start of the next
// frame stays in the port.
unsigned int DebugHostDevice::bytesWanted() const
{
    const int needed = parser_.bytesNeeded();
    return needed > 0 ? static_cast<unsigned int>(needed) : frameHeaderSize;
}

bool DebugHostDevice::takeKeptPacket(std::vector<unsigned char>& frame)
{
    while (!parser_.hasPacket()) {
        const int got = serial_.takeKept(receiveBuffer_.get(), bytesWanted());
        if (got <= 0)
            return false;
        parser_.feed(receiveBuffer_.get(), got);
    }
    frame = parser_.takePacket();
    return true;
}

bool DebugHostDevice::takeReceivedPacket(std::vector<unsigned char>& frame)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return takeKeptPacket(frame);
}

int DebugHostDevice::receivePacket(std::vector<unsigned char>& frame, unsigned int timeout)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (takeKeptPacket(frame))
        return TARGET_OK;
    if (timeout == DEFAULT_TIMEOUT)
        timeout = serial_.getDefaultReadTimeout();
    const CountDownTimer timer(timeout);
    while (!timer.expired()) {
        // A read returns on a silent line after the line time of what it asks
        // for; waiting for input first spares a waiting receive those wake-ups.
        const int ready = serial_.waitForInput(timer.remained());
        if (ready <= 0)
            return ready < 0 ? ready : TARGET_ERR_TIMEOUT;
        // Only the time that is left: the wait as a whole keeps its time-out.
        const int got = serial_.read(receiveBuffer_.get(), bytesWanted(), timer.remained());
        if (got < 0)
            return got;
        parser_.feed(receiveBuffer_.get(), got);
        if (parser_.hasPacket()) {
            frame = parser_.takePacket();
            return TARGET_OK;
        }
    }
    return TARGET_ERR_TIMEOUT;
}
