/*
 * Checks one memory-access frame's length, checksum and shape for its command code, then turns it
 * into a bus read or write. Reads are answered with a response frame carrying the host's request
 * id. Writes get no answer. Events leave through sendEvent with the same start byte.
 */
#include "sim/chip/debug_host.h"

#include "link/frame.h"
#include "link/memory_access.h"

namespace vsim {

namespace {
constexpr std::size_t HEADER = 4;           // start byte, length (2), flow id
constexpr std::size_t ADDRESS_AND_ID = 5;   // payload of single reads after the code
constexpr std::size_t MAX_READ_BLOCK = 65533; // what one response frame can carry

// XORs the bytes from the flow id up to the one before the last, and compares the result with the
// trailing byte.
bool checksumMatches(const std::vector<unsigned char>& frame)
{
    unsigned char x = 0;
    for (std::size_t i = 3; i + 1 < frame.size(); ++i)
        x ^= frame[i];
    return x == frame.back();
}

// Word accesses must be naturally aligned; bytes and blocks may lie anywhere.
bool aligned(std::uint32_t address, std::size_t width)
{
    return (width != 2 && width != 4) || address % width == 0;
}
} // namespace

DebugHost::DebugHost(ChipBus& bus, unsigned char startByte, Reply reply)
    : bus_(bus), startByte_(startByte), reply_(std::move(reply))
{
}

void DebugHost::handleFrame(const std::vector<unsigned char>& frame)
{
    if (frame.size() < HEADER + 2 || frame[0] != startByte_ || frame[3] != FRAME_FLOW_ID_MEMORY)
        return;
    // The big-endian length counts every byte after the header, checksum included; 00 0A needs a
    // 14-byte frame.
    if (((frame[1] << 8) | frame[2]) + HEADER != frame.size() || !checksumMatches(frame))
        return;
    const unsigned char code = frame[HEADER];
    const unsigned char* p = &frame[HEADER + 1];
    const std::size_t n = frame.size() - HEADER - 2; // payload after the code, checksum excluded
    // Every code starts its payload with a 4-byte little-endian address.
    if (n < 4)
        return;
    const std::uint32_t address = LoadLe32(p);
    switch (code) {
    case CMD_READ8:
    case CMD_READ_INTERNAL8:
        if (n == ADDRESS_AND_ID)
            read(code, address, p[4], 1);
        return;
    case CMD_READ16:
        if (n == ADDRESS_AND_ID)
            read(code, address, p[4], 2);
        return;
    case CMD_READ32:
        if (n == ADDRESS_AND_ID)
            read(code, address, p[4], 4);
        return;
    case CMD_READ_BLOCK:
        // The size is big-endian: p[5] = 0x01 and p[6] = 0x00 ask for 256 bytes.
        if (n == ADDRESS_AND_ID + 2)
            read(code, address, p[4], std::size_t(p[5]) << 8 | p[6]);
        return;
    case CMD_WRITE8:
        if (n == 5)
            bus_.busWrite(address, p + 4, 1);
        return;
    case CMD_WRITE16:
        if (n == 6 && aligned(address, 2))
            bus_.busWrite(address, p + 4, 2);
        return;
    case CMD_WRITE32:
        // Exactly 4 data bytes are a word and must be aligned; any other length is written as a
        // block.
        if (n > 4 && (n - 4 != 4 || aligned(address, 4))) // a word, or a block of any size
            bus_.busWrite(address, p + 4, n - 4);
        return;
    case CMD_WRITE_INTERNAL8:
        if (n == 5)
            bus_.internalWrite(address, p[4]);
        return;
    default:
        return;
    }
}

// Block reads skip the alignment check. A size of 0 or more than MAX_READ_BLOCK gets no answer.
void DebugHost::read(unsigned char code, std::uint32_t address, unsigned char rid, std::size_t size)
{
    // An id of 0 would make the response look like an event.
    if (rid == 0 || size == 0 || size > MAX_READ_BLOCK || (code != CMD_READ_BLOCK && !aligned(address, size)))
        return;
    std::vector<unsigned char> data(size);
    const bool backed = code == CMD_READ_INTERNAL8 ? bus_.internalRead(address, data[0])
                                                   : bus_.busRead(address, data.data(), size);
    // An unbacked address gets no reply rather than an error frame.
    if (!backed)
        return;
    std::vector<unsigned char> frame;
    AppendReadResponse(frame, rid, data.data(), data.size(), startByte_);
    reply_(std::move(frame));
}

void DebugHost::sendEvent(std::uint32_t id)
{
    std::vector<unsigned char> frame;
    AppendEvent(frame, id, startByte_);
    reply_(std::move(frame));
}

} // namespace vsim
