#include "link/local_connection.h"

#include <algorithm>
#include <cstring>

#include "link/count_down_timer.h"
#include "link/memory_access.h"
#include "link/target_error.h"
#include "link/trace.h"

namespace {
constexpr std::size_t responseOverhead = 6; // start byte, length, flow id, request id, checksum
constexpr std::size_t responseDataOffset = 5;
// Data bytes that still fit a write frame beside the flow id, the code and the address.
constexpr unsigned int maxWriteFrameData = 0xFFFF - 6;
constexpr unsigned int maxReadBlockCount = 0xFFFF; // the count field has 16 bits
constexpr std::size_t maxKeptEvents = 64;
// How long an interrupt may wait for a receive to notice it, on a device
// whose waits the interrupt does not end itself.
constexpr unsigned int interruptSliceMs = 100;

unsigned int resolveTimeout(unsigned int timeout, TargetDevice& device)
{
    return timeout == DEFAULT_TIMEOUT ? device.defaultTimeout() : timeout;
}
} // namespace

LocalConnection::LocalConnection(std::shared_ptr<TargetDevice> device) : device_(std::move(device)) {}

LocalConnection::~LocalConnection() = default;

unsigned int LocalConnection::connectionMode()
{
    return device_ ? device_->connectionMode() : 0;
}

void LocalConnection::comBreak()
{
    if (device_)
        device_->comBreak();
}

int LocalConnection::reopen(int disappearTimeout, int reappearTimeout)
{
    if (!device_)
        return TARGET_ERR_NO_DEVICE;
    queued_.clear(); // for the line that is going away
    return device_->isInterrupted() ? TARGET_ERR_CANCELED : device_->reopen(disappearTimeout, reappearTimeout);
}

bool LocalConnection::sendsFramesTogether() const
{
    return device_->maxReadBatchSize() != 0 && device_->maxReadBlockSize() == 0;
}

int LocalConnection::send(const std::vector<unsigned char>& frames, unsigned int timeout)
{
    if (device_->isInterrupted()) {
        queued_.clear();
        return TARGET_ERR_CANCELED;
    }
    if (queued_.empty())
        return device_->sendPacket(frames, timeout);
    std::vector<unsigned char> all = std::move(queued_);
    queued_.clear();
    all.insert(all.end(), frames.begin(), frames.end());
    return device_->sendPacket(all, timeout);
}

int LocalConnection::queueWrite32(unsigned int address, unsigned int value, unsigned int timeout)
{
    if (!device_)
        return TARGET_ERR_NO_DEVICE;
    if (!sendsFramesTogether())
        return write32(address, value, timeout);
    unsigned char bytes[4];
    StoreLe32(bytes, value);
    AppendWriteRequest(queued_, CMD_WRITE32, address, bytes, sizeof bytes);
    return TARGET_OK;
}

int LocalConnection::sendQueued()
{
    return queued_.empty() ? TARGET_OK : send({}, DEFAULT_TIMEOUT);
}

int LocalConnection::receive(std::vector<unsigned char>& frame, StartOnUseTimer& countDown)
{
    if (device_->isInterrupted())
        return TARGET_ERR_CANCELED;
    if (const int r = sendQueued(); r != TARGET_OK)
        return r;
    if (device_->takeReceivedPacket(frame))
        return TARGET_OK;
    const CountDownTimer& timer = countDown.timer();
    for (;;) {
        if (device_->isInterrupted())
            return TARGET_ERR_CANCELED;
        if (timer.expired())
            return TARGET_ERR_TIMEOUT;
        const unsigned int wait =
            device_->receiveEndsOnInterrupt() ? timer.remained() : std::min(timer.remained(), interruptSliceMs);
        const int received = device_->receivePacket(frame, wait);
        if (device_->isInterrupted())
            return TARGET_ERR_CANCELED;
        if (received != TARGET_ERR_TIMEOUT)
            return received;
    }
}

void LocalConnection::interrupt()
{
    if (device_)
        device_->interrupt();
}

int LocalConnection::readInternal8(unsigned int address, unsigned char& value, unsigned int timeout)
{
    return readValue(CMD_READ_INTERNAL8, address, &value, 1, timeout);
}

int LocalConnection::read8(unsigned int address, unsigned char& value, unsigned int timeout)
{
    return readValue(CMD_READ8, address, &value, 1, timeout);
}

int LocalConnection::read16(unsigned int address, unsigned short& value, unsigned int timeout)
{
    unsigned char bytes[2];
    const int result = readValue(CMD_READ16, address, bytes, 2, timeout);
    if (result == TARGET_OK)
        value = static_cast<unsigned short>(bytes[0] | bytes[1] << 8);
    return result;
}

int LocalConnection::read32(unsigned int address, unsigned int& value, unsigned int timeout)
{
    unsigned char bytes[4];
    const int result = readValue(CMD_READ32, address, bytes, 4, timeout);
    if (result == TARGET_OK)
        value = LoadLe32(bytes);
    return result;
}

int LocalConnection::readValue(unsigned char code, unsigned int address, void* out, int size,
                               unsigned int timeout)
{
    if (!device_)
        return TARGET_ERR_NO_DEVICE;
    const unsigned char rid = device_->acquireRid();
    std::vector<unsigned char> frame;
    AppendReadRequest(frame, code, address, rid);
    const int sent = send(frame, timeout);
    if (sent != TARGET_OK) {
        device_->releaseRid(rid);
        return sent;
    }
    return waitReadRsp(rid, out, size, timeout);
}

int LocalConnection::waitReadRsp(int rid, void* out, int size, unsigned int timeout)
{
    StartOnUseTimer timer(resolveTimeout(timeout, *device_));
    std::vector<unsigned char> frame;
    for (;;) {
        const int received = receive(frame, timer);
        if (received != TARGET_OK) {
            device_->releaseRid(static_cast<unsigned char>(rid));
            return received;
        }
        if (!IsReadResponse(frame)) {
            std::uint32_t id;
            if (IsEvent(frame, id))
                keepEvent(id);
            continue; // foreign frames are dropped
        }
        device_->releaseRid(static_cast<unsigned char>(rid));
        if (frame[4] != rid || frame.size() - responseOverhead != static_cast<std::size_t>(size))
            return TARGET_ERR_RID_MISMATCH;
        std::memcpy(out, &frame[responseDataOffset], static_cast<std::size_t>(size));
        return TARGET_OK;
    }
}

int LocalConnection::readBlock(unsigned int address, void* buffer, unsigned int size, unsigned int timeout)
{
    if (!device_)
        return TARGET_ERR_NO_DEVICE;
    if (size == 0)
        return TARGET_OK;
    if (!buffer)
        return TARGET_ERR_PARAM;
    auto* out = static_cast<unsigned char*>(buffer);
    if (device_->maxReadBlockSize() != 0)
        return readByBlocks(address, out, size, timeout);
    const unsigned int batch = device_->maxReadBatchSize();
    if (batch == 0)
        return readByWords(address, out, size, timeout);
    for (unsigned int done = 0; done < size;) {
        const unsigned int n = std::min(size - done, batch);
        const int result = readBatch(address + done, out + done, n, timeout);
        if (result < 0)
            return result;
        done += n;
    }
    return TARGET_OK;
}

int LocalConnection::readByBlocks(unsigned int address, unsigned char* buffer, unsigned int size,
                                  unsigned int timeout)
{
    const unsigned int chunk = std::min(device_->maxReadBlockSize(), maxReadBlockCount);
    for (unsigned int done = 0; done < size;) {
        const unsigned int n = std::min(size - done, chunk);
        const unsigned char rid = device_->acquireRid();
        std::vector<unsigned char> frame;
        AppendReadBlockRequest(frame, address + done, rid, static_cast<std::uint16_t>(n));
        const int sent = send(frame, timeout);
        if (sent != TARGET_OK) {
            device_->releaseRid(rid);
            return sent;
        }
        const int result = waitReadRsp(rid, buffer + done, static_cast<int>(n), timeout);
        if (result < 0)
            return result;
        done += n;
    }
    return TARGET_OK;
}

// Whole words with 32-bit reads; a tail of fewer than four bytes byte by byte,
// so that neither the target nor the caller's buffer is touched beyond `size`.
int LocalConnection::readByWords(unsigned int address, unsigned char* buffer, unsigned int size,
                                 unsigned int timeout)
{
    const unsigned int wholeWords = size / 4 * 4;
    for (unsigned int done = 0; done < size;) {
        int result;
        if (done < wholeWords) {
            unsigned int word = 0;
            result = read32(address + done, word, timeout);
            if (result == TARGET_OK)
                StoreLe32(buffer + done, word);
            done += 4;
        } else {
            result = read8(address + done, buffer[done], timeout);
            done += 1;
        }
        if (result < 0)
            return result;
    }
    return TARGET_OK;
}

// One write carries a 32-bit read per whole word and a byte read per trailing
// byte; the responses come back in the same order.
int LocalConnection::readBatch(unsigned int address, void* buffer, unsigned int size, unsigned int timeout,
                               std::vector<unsigned char> ahead)
{
    std::vector<BatchRead> reads;
    for (unsigned int offset = 0; offset < size;) {
        const int width = size - offset >= 4 ? 4 : 1;
        reads.push_back({address + offset, offset, width});
        offset += static_cast<unsigned int>(width);
    }
    return readScattered(reads, static_cast<unsigned char*>(buffer), timeout, std::move(ahead));
}

int LocalConnection::readScattered(const std::vector<BatchRead>& reads, unsigned char* out, unsigned int timeout,
                                   std::vector<unsigned char> ahead)
{
    struct Request {
        unsigned char rid;
        unsigned int offset;
        int width;
    };
    std::vector<Request> requests;
    std::vector<unsigned char> frames = std::move(ahead);
    for (const BatchRead& read : reads) {
        const unsigned char rid = device_->acquireRid();
        AppendReadRequest(frames, read.width == 4 ? CMD_READ32 : CMD_READ8, read.address, rid);
        requests.push_back({rid, read.offset, read.width});
    }
    // Ids of requests that will not be awaited any more go back to the device.
    const auto releaseFrom = [&](std::size_t first) {
        for (std::size_t i = first; i < requests.size(); ++i)
            device_->releaseRid(requests[i].rid);
    };
    const int sent = send(frames, timeout);
    if (sent != TARGET_OK) {
        releaseFrom(0);
        return sent;
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const int result = waitReadRsp(requests[i].rid, out + requests[i].offset, requests[i].width, timeout);
        if (result != TARGET_OK) {
            releaseFrom(i + 1);
            return result;
        }
    }
    return TARGET_OK;
}

int LocalConnection::readWords(const std::vector<unsigned int>& addresses, std::vector<unsigned int>& values,
                               unsigned int timeout)
{
    if (!device_)
        return TARGET_ERR_NO_DEVICE;
    const unsigned int perBatch = device_->maxReadBatchSize() / 4;
    if (perBatch == 0 || !sendsFramesTogether())
        return TargetConnection::readWords(addresses, values, timeout);
    std::vector<unsigned char> bytes(4 * addresses.size());
    for (std::size_t first = 0; first < addresses.size(); first += perBatch) {
        std::vector<BatchRead> reads;
        for (std::size_t i = first; i < std::min<std::size_t>(addresses.size(), first + perBatch); ++i)
            reads.push_back({addresses[i], static_cast<unsigned int>(4 * (i - first)), 4});
        if (const int r = readScattered(reads, bytes.data() + 4 * first, timeout); r != TARGET_OK)
            return r;
    }
    values.resize(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i)
        values[i] = LoadLe32(bytes.data() + 4 * i);
    return TARGET_OK;
}

int LocalConnection::writeInternal8(unsigned int address, unsigned char value, unsigned int timeout)
{
    return writeValue(CMD_WRITE_INTERNAL8, address, &value, 1, timeout);
}

int LocalConnection::write8(unsigned int address, unsigned char value, unsigned int timeout)
{
    return writeValue(CMD_WRITE8, address, &value, 1, timeout);
}

int LocalConnection::write16(unsigned int address, unsigned short value, unsigned int timeout)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    return writeValue(CMD_WRITE16, address, bytes, 2, timeout);
}

int LocalConnection::write32(unsigned int address, unsigned int value, unsigned int timeout)
{
    unsigned char bytes[4];
    StoreLe32(bytes, value);
    return writeValue(CMD_WRITE32, address, bytes, 4, timeout);
}

int LocalConnection::writeValue(unsigned char code, unsigned int address, const void* data, unsigned int size,
                                unsigned int timeout)
{
    if (!device_)
        return TARGET_ERR_NO_DEVICE;
    std::vector<unsigned char> frame;
    AppendWriteRequest(frame, code, address, data, size);
    return send(frame, timeout);
}

unsigned int LocalConnection::blockFrameData() const
{
    return std::min(device_->maxWriteBlockSize(), maxWriteFrameData);
}

int LocalConnection::writeBlock(unsigned int address, void* data, unsigned int size, unsigned int timeout)
{
    if (!device_)
        return TARGET_ERR_NO_DEVICE;
    if (size == 0)
        return TARGET_OK;
    const unsigned int chunk = blockFrameData();
    if (!data || chunk == 0)
        return TARGET_ERR_PARAM;
    // A frame a send: a large block keeps the time-out of each frame.
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (unsigned int done = 0; done < size;) {
        const unsigned int n = std::min(size - done, chunk);
        const int result = writeValue(CMD_WRITE32, address + done, bytes + done, n, timeout);
        if (result < 0)
            return result;
        done += n;
    }
    return TARGET_OK;
}

int LocalConnection::writeReadBack(unsigned int address, const void* data, unsigned int size, void* readBack,
                                   unsigned int timeout)
{
    if (!device_)
        return TARGET_ERR_NO_DEVICE;
    // A block of one frame travels with its first read requests; anything
    // else is written and read as two operations.
    const unsigned int batch = device_->maxReadBatchSize();
    if (size == 0 || !data || !readBack || !sendsFramesTogether() || size > blockFrameData())
        return TargetConnection::writeReadBack(address, data, size, readBack, timeout);
    std::vector<unsigned char> frames;
    AppendWriteRequest(frames, CMD_WRITE32, address, data, size);
    auto* out = static_cast<unsigned char*>(readBack);
    const unsigned int first = std::min(size, batch);
    const int result = readBatch(address, out, first, timeout, std::move(frames));
    if (result < 0 || first == size)
        return result < 0 ? result : TARGET_OK;
    return readBlock(address + first, out + first, size - first, timeout);
}

void LocalConnection::keepEvent(std::uint32_t id)
{
    if (keptEvents_.size() == maxKeptEvents)
        keptEvents_.pop_front();
    keptEvents_.push_back(id);
}

void LocalConnection::clearEvents()
{
    keptEvents_.clear();
}

template <typename Accept>
int LocalConnection::waitEvent(Accept accept, unsigned int& event, unsigned int timeout)
{
    if (!device_)
        return TARGET_ERR_NO_DEVICE;
    while (!keptEvents_.empty()) {
        const std::uint32_t id = keptEvents_.front();
        keptEvents_.pop_front();
        VosselTrace(0, "Event 0x%08x", id);
        event = id;
        if (accept(id))
            return TARGET_OK;
    }
    StartOnUseTimer timer(resolveTimeout(timeout, *device_));
    std::vector<unsigned char> frame;
    for (;;) {
        const int received = receive(frame, timer);
        if (received < 0)
            return received;
        std::uint32_t id;
        if (!IsEvent(frame, id))
            continue;
        VosselTrace(0, "Event 0x%08x", id);
        event = id;
        if (accept(id))
            return TARGET_OK;
    }
}

int LocalConnection::waitAnyEvent(const QList<unsigned int>& events, unsigned int& event, unsigned int timeout)
{
    return waitEvent([&events](unsigned int id) { return events.isEmpty() || events.contains(id); }, event,
                     timeout);
}

int LocalConnection::waitOneEvent(unsigned int event, unsigned int timeout)
{
    unsigned int received = 0;
    return waitEvent([event](unsigned int id) { return id == event; }, received, timeout);
}
