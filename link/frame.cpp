#include "link/frame.h"

#include <cstring>

namespace {
unsigned char XorOf(const unsigned char* bytes, std::size_t size)
{
    unsigned char x = 0;
    for (std::size_t i = 0; i < size; ++i)
        x ^= bytes[i];
    return x;
}
} // namespace

void AppendFrame(std::vector<unsigned char>& out, unsigned char startByte, unsigned char flowId,
                 const unsigned char* head, std::size_t headSize, const unsigned char* tail, std::size_t tailSize)
{
    const std::size_t length = headSize + tailSize + 1; // the flow id counts
    const std::size_t at = out.size();
    out.resize(at + length + 4);
    unsigned char* p = out.data() + at;
    *p++ = startByte;
    *p++ = static_cast<unsigned char>(length >> 8);
    *p++ = static_cast<unsigned char>(length);
    *p++ = flowId;
    if (headSize)
        std::memcpy(p, head, headSize);
    if (tailSize)
        std::memcpy(p + headSize, tail, tailSize);
    p[headSize + tailSize] = static_cast<unsigned char>(flowId ^ XorOf(head, headSize) ^ XorOf(tail, tailSize));
}

void AppendFrame(std::vector<unsigned char>& out, unsigned char startByte, unsigned char flowId,
                 const unsigned char* payload, std::size_t size)
{
    AppendFrame(out, startByte, flowId, payload, size, nullptr, 0);
}

std::vector<unsigned char> BuildFrame(unsigned char startByte, unsigned char flowId,
                                      const unsigned char* payload, std::size_t size)
{
    std::vector<unsigned char> frame;
    AppendFrame(frame, startByte, flowId, payload, size);
    return frame;
}

std::size_t CountEscapes(const unsigned char* bytes, std::size_t size)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < size; ++i)
        count += NeedsEscape(bytes[i]);
    return count;
}

std::vector<unsigned char> escapePacket(const std::vector<unsigned char>& frame)
{
    const std::size_t escapes = CountEscapes(frame.data(), frame.size());
    if (escapes == 0)
        return frame;
    std::vector<unsigned char> out(frame.size() + escapes);
    unsigned char* o = out.data();
    for (unsigned char b : frame) {
        if (NeedsEscape(b)) {
            *o++ = FRAME_ESCAPE;
            *o++ = b ^ 0xFF;
        } else {
            *o++ = b;
        }
    }
    return out;
}
