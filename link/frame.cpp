#include "link/frame.h"

#include <cstdint>
#include <cstring>

namespace {
constexpr std::uint64_t everyByte = 0x0101010101010101ULL;
constexpr std::uint64_t everyHighBit = 0x8080808080808080ULL;

// Exact: true when one of the eight bytes of `word` is `b`.
bool WordHasByte(std::uint64_t word, unsigned char b)
{
    const std::uint64_t x = word ^ (everyByte * b);
    return ((x - everyByte) & ~x & everyHighBit) != 0;
}

// The first byte from `p` on that escaping doubles, or `end`. Eight bytes at a
// time: data frames are large and such bytes are rare in them.
const unsigned char* FindEscape(const unsigned char* p, const unsigned char* end)
{
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (WordHasByte(word, FRAME_XON) || WordHasByte(word, FRAME_XOFF) || WordHasByte(word, FRAME_ESCAPE))
            break;
        p += 8;
    }
    while (p < end && !NeedsEscape(*p))
        ++p;
    return p;
}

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

bool HasEscapes(const unsigned char* bytes, std::size_t size)
{
    return FindEscape(bytes, bytes + size) != bytes + size;
}

std::vector<unsigned char> escapePacket(const std::vector<unsigned char>& frame)
{
    const unsigned char* p = frame.data();
    const unsigned char* const end = p + frame.size();
    std::vector<unsigned char> out;
    out.reserve(frame.size() + frame.size() / 32 + 8);
    for (;;) {
        const unsigned char* const hit = FindEscape(p, end);
        out.insert(out.end(), p, hit);
        if (hit == end)
            return out;
        out.push_back(FRAME_ESCAPE);
        out.push_back(*hit ^ 0xFF);
        p = hit + 1;
    }
}
