#pragma once
// Debug-host frames: start byte, 16-bit big-endian length, flow id, payload and,
// on serial and USB links, an XOR checksum. Escaping protects XON/XOFF lines.

#include <cstddef>
#include <vector>

#include "vossel_export.h"

constexpr unsigned char FRAME_START_SERIAL = 0xAD;
constexpr unsigned char FRAME_START_HOST = 0xBB;
constexpr unsigned char FRAME_FLOW_ID_MEMORY = 0xFF;
constexpr unsigned char FRAME_ESCAPE = 0x5C;
constexpr unsigned char FRAME_XON = 0x11;
constexpr unsigned char FRAME_XOFF = 0x13;
constexpr std::size_t FRAME_MAX_SIZE = 65539;

// Appends a whole frame (start byte through checksum) for the given flow id and payload.
VOSSEL_EXPORT void AppendFrame(std::vector<unsigned char>& out, unsigned char startByte,
                               unsigned char flowId, const unsigned char* payload, std::size_t size);
// The same, its payload given in two pieces (a request's head and its data), so
// that a large block is copied once, into the frame.
VOSSEL_EXPORT void AppendFrame(std::vector<unsigned char>& out, unsigned char startByte, unsigned char flowId,
                               const unsigned char* head, std::size_t headSize, const unsigned char* tail,
                               std::size_t tailSize);
VOSSEL_EXPORT std::vector<unsigned char> BuildFrame(unsigned char startByte, unsigned char flowId,
                                                    const unsigned char* payload, std::size_t size);

// Every 0x11, 0x13 and 0x5C becomes 0x5C followed by the byte XOR 0xFF.
VOSSEL_EXPORT std::vector<unsigned char> escapePacket(const std::vector<unsigned char>& frame);
// True when escaping changes any of the `size` bytes at `bytes`.
VOSSEL_EXPORT bool HasEscapes(const unsigned char* bytes, std::size_t size);

constexpr bool NeedsEscape(unsigned char byte)
{
    return byte == FRAME_XON || byte == FRAME_XOFF || byte == FRAME_ESCAPE;
}
