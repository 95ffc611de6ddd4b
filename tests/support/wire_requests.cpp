/*
 * Feeds the received bytes to an escaped-mode PacketParser and keeps only the memory-access
 * frames. Each becomes the code, the little-endian 32-bit address at offset 5, and for codes with
 * the top bit set the payload from offset 9 up to the checksum byte.
 */
#include "tests/support/wire_requests.h"

#include "link/frame.h"
#include "link/memory_access.h"
#include "link/packet_parser.h"

std::vector<WireRequest> WireRequests(const std::vector<std::uint8_t>& received)
{
    PacketParser parser;
    parser.setMode(PARSER_MODE_ESCAPED);
    // Partial frames at the end of `received` stay in the parser and are never reported.
    parser.feed(received.data(), static_cast<int>(received.size()));
    std::vector<WireRequest> requests;
    while (parser.hasPacket()) {
        const std::vector<unsigned char> frame = parser.takePacket();
        // start, length (2), flow id, code, address (4), ..., checksum
        if (frame.size() < 10 || frame[3] != FRAME_FLOW_ID_MEMORY)
            continue;
        WireRequest request{frame[4], LoadLe32(&frame[5]), {}};
        // The top bit of the code marks a request that carries data; a frame of exactly 10 bytes
        // gives an empty payload.
        if (frame[4] & 0x80)
            request.data.assign(frame.begin() + 9, frame.end() - 1);
        requests.push_back(std::move(request));
    }
    return requests;
}
