// The frame parser in one mode (PARSER_MODE, set per target) on arbitrary byte
// streams cut into arbitrary feed calls: every frame it delivers starts with the
// mode's start byte and is as long as its length field says.

#include <cstdlib>
#include <vector>

#include "fuzz/quiet_messages.h"
#include "link/frame.h"
#include "link/packet_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte sets the size of the feed calls (1 to 256 bytes), so that
    // frames split across calls are reached as well as whole buffers.
    const std::size_t chunk = std::size_t(data[0]) + 1;
    ++data;
    --size;
    PacketParser parser;
    parser.setMode(PARSER_MODE);
    const unsigned char start = PARSER_MODE == PARSER_MODE_HOST ? FRAME_START_HOST : FRAME_START_SERIAL;
    for (std::size_t at = 0; at < size; at += chunk) {
        const std::size_t n = size - at < chunk ? size - at : chunk;
        parser.feed(data + at, static_cast<int>(n));
        if (parser.bytesNeeded() < 0)
            std::abort();
        while (parser.hasPacket()) {
            const std::vector<unsigned char> frame = parser.takePacket();
            if (frame.size() < 4 || frame[0] != start || frame.size() != ((std::size_t(frame[1]) << 8 | frame[2]) + 4))
                std::abort();
        }
    }
    return 0;
}
