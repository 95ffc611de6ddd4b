/*
 * Serves the debug-host server protocol: each frame is checked against its declared body length
 * and routed by flow to the event switch, a sized block read or a memory request. A read goes to
 * the bus once and comes back in frames of at most readPiece_ bytes, each tagged with its own
 * address. Writes are acknowledged after they are applied. Events reach the host only while it has
 * switched them on; newHost switches them off again.
 */
#include "sim/chip/debug_host_server.h"

#include <algorithm>

#include "link/frame.h"
#include "link/host_server_protocol.h"
#include "link/memory_access.h"

namespace vsim {

namespace {
constexpr std::size_t ADDRESS = 4;

bool aligned(std::uint32_t address, std::size_t width)
{
    return (width != 2 && width != 4) || address % width == 0;
}

std::size_t readWidth(unsigned char code)
{
    switch (code) {
    case CMD_READ8:
    case CMD_READ_INTERNAL8: return 1;
    case CMD_READ16: return 2;
    case CMD_READ32: return 4;
    default: return 0;
    }
}

// Data bytes that a write command carries; 0 for any number (a block write).
std::size_t writeWidth(unsigned char code)
{
    switch (code) {
    case CMD_WRITE8:
    case CMD_WRITE_INTERNAL8: return 1;
    case CMD_WRITE16: return 2;
    case CMD_WRITE32: return 4;
    default: return 0;
    }
}
} // namespace

// The clamp to 1..HOST_MAX_READ_DATA keeps read's loop moving even when readPiece is 0.
DebugHostServer::DebugHostServer(ChipBus& bus, Reply reply, std::size_t readPiece)
    : bus_(bus), reply_(std::move(reply)), readPiece_(std::clamp<std::size_t>(readPiece, 1, HOST_MAX_READ_DATA))
{
}

void DebugHostServer::newHost()
{
    eventsOn_ = false;
}

void DebugHostServer::handleFrame(const std::vector<unsigned char>& frame)
{
    if (frame.size() < HOST_FRAME_HEADER || frame[0] != FRAME_START_HOST ||
        HostBodyLength(frame) + HOST_FRAME_HEADER != frame.size())
        return;
    const unsigned char* body = frame.data() + HOST_FRAME_HEADER;
    const std::size_t length = frame.size() - HOST_FRAME_HEADER;
    switch (frame[3]) {
    case HOST_FLOW_EVENT_SWITCH:
        if (length == 1)
            eventsOn_ = body[0] != 0;
        return;
    case HOST_FLOW_READ_BLOCK:
        // The body holds the code, a 4-byte address and a 4-byte little-endian size.
        if (length == 1 + ADDRESS + 4 && body[0] == CMD_READ_BLOCK)
            read(CMD_READ_BLOCK, LoadLe32(body + 1), LoadLe32(body + 1 + ADDRESS));
        return;
    case HOST_FLOW_MEMORY:
        if (length >= 1 + ADDRESS)
            memoryRequest(body[0], LoadLe32(body + 1), body + 1 + ADDRESS, length - 1 - ADDRESS);
        return;
    default:
        return;
    }
}

void DebugHostServer::memoryRequest(unsigned char code, std::uint32_t address, const unsigned char* tail,
                                    std::size_t size)
{
    // A read code must come with no data bytes.
    if (const std::size_t width = readWidth(code)) {
        if (size == 0)
            read(code, address, width);
        return;
    }
    const bool knownWrite = writeWidth(code) != 0 || code == HOST_CMD_WRITE_BLOCK;
    // A fixed-width write needs exactly its width, so a 16-bit write with 3 bytes is dropped; a
    // block write takes any non-zero length.
    if (knownWrite && size > 0 && (writeWidth(code) == 0 || writeWidth(code) == size))
        write(code, address, tail, size);
}

void DebugHostServer::read(unsigned char code, std::uint32_t address, std::size_t size)
{
    if (size == 0 || size > MAX_READ || (code != CMD_READ_BLOCK && !aligned(address, size)))
        return;
    std::vector<unsigned char> data(size);
    const bool backed = code == CMD_READ_INTERNAL8 ? bus_.internalRead(address, data[0])
                                                   : bus_.busRead(address, data.data(), size);
    if (!backed)
        return;
    // Size 10 with readPiece_ 4 sends 4, 4 and 2 bytes at address, address + 4 and address + 8.
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(readPiece_, size - done);
        std::vector<unsigned char> frame;
        AppendHostReadData(frame, address + std::uint32_t(done), data.data() + done, n);
        reply_(std::move(frame));
        done += n;
    }
}

void DebugHostServer::write(unsigned char code, std::uint32_t address, const unsigned char* data, std::size_t size)
{
    // Alignment is checked against the data length, so 1-byte writes always pass.
    if (code != HOST_CMD_WRITE_BLOCK && !aligned(address, size))
        return;
    if (code == CMD_WRITE_INTERNAL8)
        bus_.internalWrite(address, data[0]);
    else
        bus_.busWrite(address, data, size);
    // The acknowledgement carries the code and the address.
    std::vector<unsigned char> ack;
    AppendHostWriteAck(ack, code, address);
    reply_(std::move(ack));
}

void DebugHostServer::sendEvent(std::uint32_t id)
{
    // Events arriving while they are off are dropped, not queued.
    if (!eventsOn_)
        return;
    std::vector<unsigned char> frame;
    AppendHostEvent(frame, id);
    reply_(std::move(frame));
}

} // namespace vsim
