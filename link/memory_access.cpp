/*
 * Builds memory-access frames and classifies received ones. Each builder wraps its payload in one
 * frame on the memory flow id through AppendFrame. Host requests begin with a code byte and a
 * little-endian 32-bit address, read responses with the request id, and events with a zero byte
 * followed by the event id. The two classifiers tell responses from events by the byte after the
 * header: zero means an event, anything else a read response.
 */
#include "link/memory_access.h"

namespace {
constexpr std::size_t headerSize = 4; // start byte, length (2), flow id

void appendWithAddress(std::vector<unsigned char>& out, unsigned char startByte, unsigned char code,
                       std::uint32_t address, const void* tail, std::size_t tailSize)
{
    // The code byte followed by four address bytes, filled in by StoreLe32.
    unsigned char head[5] = {code};
    StoreLe32(&head[1], address);
    AppendFrame(out, startByte, FRAME_FLOW_ID_MEMORY, head, sizeof head, static_cast<const unsigned char*>(tail),
                tailSize);
}
} // namespace

void AppendReadRequest(std::vector<unsigned char>& out, unsigned char code, std::uint32_t address,
                       unsigned char rid, unsigned char startByte)
{
    appendWithAddress(out, startByte, code, address, &rid, 1);
}

void AppendReadBlockRequest(std::vector<unsigned char>& out, std::uint32_t address, unsigned char rid,
                            std::uint16_t count, unsigned char startByte)
{
    // The count goes high byte first, unlike the little-endian address: a count of 300 is sent as
    // 0x01 0x2C.
    const unsigned char tail[3] = {rid, static_cast<unsigned char>(count >> 8),
                                   static_cast<unsigned char>(count)};
    appendWithAddress(out, startByte, CMD_READ_BLOCK, address, tail, sizeof tail);
}

void AppendWriteRequest(std::vector<unsigned char>& out, unsigned char code, std::uint32_t address,
                        const void* data, std::size_t size, unsigned char startByte)
{
    appendWithAddress(out, startByte, code, address, data, size);
}

void AppendReadResponse(std::vector<unsigned char>& out, unsigned char rid, const void* data,
                        std::size_t size, unsigned char startByte)
{
    AppendFrame(out, startByte, FRAME_FLOW_ID_MEMORY, &rid, 1, static_cast<const unsigned char*>(data), size);
}

void AppendEvent(std::vector<unsigned char>& out, std::uint32_t id, unsigned char startByte)
{
    // The leading zero byte marks an event, so a read response's rid must never be 0, or
    // IsReadResponse would reject it.
    unsigned char payload[5] = {0};
    StoreLe32(&payload[1], id);
    AppendFrame(out, startByte, FRAME_FLOW_ID_MEMORY, payload, sizeof payload);
}

bool IsReadResponse(const std::vector<unsigned char>& frame)
{
    return frame.size() >= 6 && frame[3] == FRAME_FLOW_ID_MEMORY && frame[headerSize] != 0;
}

bool IsEvent(const std::vector<unsigned char>& frame, std::uint32_t& id)
{
    // Ten bytes cover the header, the zero byte and the four id bytes read below, so the load
    // stays inside the frame.
    if (frame.size() < 10 || frame[3] != FRAME_FLOW_ID_MEMORY || frame[headerSize] != 0)
        return false;
    // A length of 6 is the flow id plus the five payload bytes that AppendEvent writes.
    if (((frame[1] << 8) | frame[2]) != 6)
        return false;
    id = LoadLe32(&frame[headerSize + 1]);
    return true;
}
