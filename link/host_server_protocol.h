#pragma once
// Frames of a TCP debug-host server, in both directions: start byte 0xBB, body
// length L (16 bits, big-endian), a flow byte that says what the frame is, then
// L body bytes. No checksum; numbers inside bodies are little-endian. Shared by
// the TCP connection and by anything that plays the server.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vossel_export.h"

enum HostServerFlow : unsigned char {
    HOST_FLOW_MEMORY = 0xFF,       // reads of 1, 2, 4 bytes and every write (host to server)
    HOST_FLOW_READ_BLOCK = 0xFE,   // read of any size (host to server)
    HOST_FLOW_EVENT_SWITCH = 0xC0, // events on or off (host to server)
    HOST_FLOW_READ_DATA = 0x7F,    // data of a read, address first (server to host)
    HOST_FLOW_WRITE_ACK = 0x7E,    // a write has been done (server to host)
    HOST_FLOW_EVENT = 0x41,        // a target event (server to host)
};

// Command of a write whose size is not 1, 2 or 4 bytes, beside the memory-access
// codes 0x80..0x84 of the other writes.
constexpr unsigned char HOST_CMD_WRITE_BLOCK = 0x83;

constexpr std::size_t HOST_FRAME_HEADER = 4; // start byte, length (2), flow byte
constexpr std::size_t HOST_MAX_BODY = 0xFFFF;
// Data bytes of one write frame. The length field caps a frame at 65530 data
// bytes; longer writes go out as frames of this size, each acknowledged before the
// next is sent. 32 KiB keeps every frame of an aligned write aligned.
constexpr std::size_t HOST_WRITE_CHUNK = 32768;
// Most data one read-data frame can carry beside its address.
constexpr std::size_t HOST_MAX_READ_DATA = HOST_MAX_BODY - 4;

// Host side.
VOSSEL_EXPORT void AppendHostReadRequest(std::vector<unsigned char>& out, unsigned char code,
                                         std::uint32_t address);
VOSSEL_EXPORT void AppendHostReadBlockRequest(std::vector<unsigned char>& out, std::uint32_t address,
                                              std::uint32_t count);
// At most HOST_MAX_BODY - 5 data bytes.
VOSSEL_EXPORT void AppendHostWriteRequest(std::vector<unsigned char>& out, unsigned char code,
                                          std::uint32_t address, const void* data, std::size_t size);
VOSSEL_EXPORT void AppendHostEventSwitch(std::vector<unsigned char>& out, bool on);

// Server side.
VOSSEL_EXPORT void AppendHostReadData(std::vector<unsigned char>& out, std::uint32_t address,
                                      const void* data, std::size_t size);
VOSSEL_EXPORT void AppendHostWriteAck(std::vector<unsigned char>& out, unsigned char code,
                                      std::uint32_t address);
VOSSEL_EXPORT void AppendHostEvent(std::vector<unsigned char>& out, std::uint32_t id);

// Length field of a frame that holds at least its header.
inline std::size_t HostBodyLength(const std::vector<unsigned char>& frame)
{
    return std::size_t(frame[1]) << 8 | frame[2];
}
