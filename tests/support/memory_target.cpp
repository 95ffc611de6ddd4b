/*
 * A pattern-filled target memory that answers memory-access request frames and remembers written
 * bytes in a map. SplitFrames cuts a batch of frames apart by their length fields. ServeMemory
 * feeds frames from a TargetEnd into a MemoryModel, and FakeDevice does the same inside the
 * process. FakeDevice records every send, its timeout and its rid count, and queues the model's
 * responses for receivePacket.
 */
#include "tests/support/memory_target.h"

#include "link/memory_access.h"
#include "link/target_error.h"

namespace vtest {

// Each unwritten byte follows from its address. For 0x100: 0x700 ^ 0x01 ^ 0x5A = 0x75B, truncated
// to 0x5B.
unsigned char PatternByte(std::uint32_t address)
{
    return static_cast<unsigned char>((address * 7u) ^ (address >> 8) ^ 0x5Au);
}

Bytes PatternBytes(std::uint32_t address, std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = PatternByte(address + static_cast<std::uint32_t>(i));
    return bytes;
}

// A written byte wins over the pattern, so reads show what writes stored.
unsigned char MemoryModel::byte(std::uint32_t address) const
{
    const auto it = written_.find(address);
    return it == written_.end() ? PatternByte(address) : it->second;
}

// Layout: byte 3 is the flow id, byte 4 the command code, bytes 5..8 the little-endian address,
// data from byte 9, and a final checksum byte. Frames shorter than 10 bytes or of another flow get
// no answer.
std::optional<Bytes> MemoryModel::answer(const Bytes& request)
{
    if (request.size() < 10 || request[3] != FRAME_FLOW_ID_MEMORY)
        return std::nullopt;
    const unsigned char code = request[4];
    const std::uint32_t address = LoadLe32(&request[5]);
    const std::size_t dataSize = request.size() - 10; // after the address, before the checksum
    // Any code with the high bit set is a write. It stores the data bytes one by one, with the
    // address wrapping in 32 bits, and sends no reply.
    if (code & 0x80) {
        for (std::size_t i = 0; i < dataSize; ++i)
            written_[address + static_cast<std::uint32_t>(i)] = request[9 + i];
        return std::nullopt;
    }
    std::size_t count = 0;
    switch (code) {
    case CMD_READ8:
    case CMD_READ_INTERNAL8: count = 1; break;
    case CMD_READ16: count = 2; break;
    case CMD_READ32: count = 4; break;
    // A block read takes its count big-endian from bytes 10 and 11. For example, 0x01 0x00 reads
    // 256 bytes. A frame shorter than 13 bytes reads none.
    case CMD_READ_BLOCK: count = request.size() >= 13 ? (std::size_t(request[10]) << 8) | request[11] : 0; break;
    default: return std::nullopt;
    }
    Bytes data(count);
    for (std::size_t i = 0; i < count; ++i)
        data[i] = byte(address + static_cast<std::uint32_t>(i));
    Bytes response;
    // Byte 9 of the request is handed to the response builder along with the data.
    AppendReadResponse(response, request[9], data.data(), data.size());
    return response;
}

std::vector<Bytes> SplitFrames(const Bytes& frames)
{
    std::vector<Bytes> out;
    std::size_t at = 0;
    while (at + 3 <= frames.size()) {
        // Bytes 1..2 are a big-endian length, and the frame is 4 bytes longer. Length 0x0006 gives
        // a 10-byte frame, the shortest that answer accepts.
        const std::size_t size = ((std::size_t(frames[at + 1]) << 8) | frames[at + 2]) + 4;
        // A trailing partial frame is dropped, not returned.
        if (at + size > frames.size())
            break;
        out.emplace_back(frames.begin() + at, frames.begin() + at + size);
        at += size;
    }
    return out;
}

void ServeMemory(TargetEnd& end, MemoryModel& memory, int idleMs)
{
    for (;;) {
        const WireFrame request = end.nextFrame(idleMs);
        // An empty frame means time-out or a closed host side, and ends the service.
        if (request.empty())
            return;
        if (const auto response = memory.answer(request.frame))
            end.send(*response);
    }
}

unsigned char FakeDevice::acquireRid()
{
    // Counts rids out while the base class still chooses the value.
    ++ridsOut;
    return TargetDevice::acquireRid();
}

void FakeDevice::releaseRid(unsigned char)
{
    // Only the counter is touched, so ridsOut is 0 once every acquire has been matched.
    --ridsOut;
}

int FakeDevice::sendPacket(const std::vector<unsigned char>& frame, unsigned int timeout)
{
    sends.push_back(frame);
    sendTimeouts.push_back(timeout);
    // Every call is recorded first. A nonzero sendResult is then returned, and the request is
    // never answered.
    if (sendResult != 0)
        return sendResult;
    if (answers) {
        // A batch of concatenated requests yields one incoming frame per request that gets a
        // response.
        for (const Bytes& request : SplitFrames(frame)) {
            if (const auto response = memory.answer(request))
                incoming.push_back(*response);
        }
    }
    return 0;
}

int FakeDevice::receivePacket(std::vector<unsigned char>& frame, unsigned int timeout)
{
    receiveTimeouts.push_back(timeout);
    // Never waits: an empty queue reports a time-out at once, whatever the timeout.
    if (incoming.empty())
        return TARGET_ERR_TIMEOUT;
    frame = std::move(incoming.front());
    incoming.pop_front();
    return 0;
}

} // namespace vtest
