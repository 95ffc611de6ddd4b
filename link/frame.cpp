#include "link/frame.h"

void AppendFrame(std::vector<unsigned char>& out, unsigned char startByte, unsigned char flowId,
                 const unsigned char* payload, std::size_t size)
{
    const std::size_t length = size + 1; // the flow id counts
    out.reserve(out.size() + length + 4);
    out.push_back(startByte);
    out.push_back(static_cast<unsigned char>(length >> 8));
    out.push_back(static_cast<unsigned char>(length));
    out.push_back(flowId);
    unsigned char checksum = flowId;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(payload[i]);
        checksum ^= payload[i];
    }
    out.push_back(checksum);
}

std::vector<unsigned char> BuildFrame(unsigned char startByte, unsigned char flowId,
                                      const unsigned char* payload, std::size_t size)
{
    std::vector<unsigned char> frame;
    AppendFrame(frame, startByte, flowId, payload, size);
    return frame;
}

bool NeedsEscape(unsigned char byte)
{
    return byte == FRAME_XON || byte == FRAME_XOFF || byte == FRAME_ESCAPE;
}

std::vector<unsigned char> escapePacket(const std::vector<unsigned char>& frame)
{
    std::vector<unsigned char> out;
    out.reserve(frame.size() + frame.size() / 8 + 8);
    for (unsigned char b : frame) {
        if (NeedsEscape(b)) {
            out.push_back(FRAME_ESCAPE);
            out.push_back(b ^ 0xFF);
        } else {
            out.push_back(b);
        }
    }
    return out;
}
