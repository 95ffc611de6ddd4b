#pragma once
// The memory-access protocol carried in debug-host frames (flow id 0xFF): requests
// from the host, read responses and events from the target. Shared by the host-side
// connection and by anything that plays the target.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/frame.h"
#include "vossel_export.h"

enum MemoryAccessCode : unsigned char {
    CMD_READ8 = 0x00,
    CMD_READ16 = 0x01,
    CMD_READ32 = 0x02,
    CMD_READ_BLOCK = 0x03,
    CMD_READ_INTERNAL8 = 0x04,
    CMD_WRITE8 = 0x80,
    CMD_WRITE16 = 0x81,
    CMD_WRITE32 = 0x82,
    CMD_WRITE_INTERNAL8 = 0x84,
};

// Host side: requests, appended to `out` as whole frames.
VOSSEL_EXPORT void AppendReadRequest(std::vector<unsigned char>& out, unsigned char code,
                                     std::uint32_t address, unsigned char rid,
                                     unsigned char startByte = FRAME_START_SERIAL);
VOSSEL_EXPORT void AppendReadBlockRequest(std::vector<unsigned char>& out, std::uint32_t address,
                                          unsigned char rid, std::uint16_t count,
                                          unsigned char startByte = FRAME_START_SERIAL);
VOSSEL_EXPORT void AppendWriteRequest(std::vector<unsigned char>& out, unsigned char code,
                                      std::uint32_t address, const void* data, std::size_t size,
                                      unsigned char startByte = FRAME_START_SERIAL);

// Target side: answers.
VOSSEL_EXPORT void AppendReadResponse(std::vector<unsigned char>& out, unsigned char rid,
                                      const void* data, std::size_t size,
                                      unsigned char startByte = FRAME_START_SERIAL);
VOSSEL_EXPORT void AppendEvent(std::vector<unsigned char>& out, std::uint32_t id,
                               unsigned char startByte = FRAME_START_SERIAL);

// Classification of a received frame (start byte through checksum).
// A read response: flow id 0xFF, at least 6 bytes, id byte not 0.
VOSSEL_EXPORT bool IsReadResponse(const std::vector<unsigned char>& frame);
// An event: flow id 0xFF, id byte 0, length field 6. Stores the event id.
VOSSEL_EXPORT bool IsEvent(const std::vector<unsigned char>& frame, std::uint32_t& id);

inline std::uint32_t LoadLe32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

inline void StoreLe32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
