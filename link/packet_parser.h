#pragma once
// Reassembles debug-host frames from a received byte stream.

#include <cstdint>
#include <deque>
#include <vector>

#include "vossel_export.h"

enum PacketParserMode {
    PARSER_MODE_HOST = 0,    // start 0xBB, no escaping (TCP debug-host server)
    PARSER_MODE_PLAIN = 1,   // start 0xAD, no escaping (USB, serial without XON/XOFF)
    PARSER_MODE_ESCAPED = 2, // start 0xAD, escaped (serial with XON/XOFF)
};

class VOSSEL_EXPORT PacketParser {
public:
    PacketParser();

    void setMode(int mode);
    void feed(const unsigned char* bytes, int count);
    bool hasPacket() const;
    std::vector<unsigned char> takePacket();
    // Raw bytes still missing from the frame being assembled (0 between frames).
    int bytesNeeded() const;

private:
    void assemble();
    // Start byte, length and checksum around the frame starting at `at`.
    std::size_t frameSizeAt(std::size_t at) const;

    unsigned char startByte_;
    bool escaping_;
    unsigned char pendingXor_;
    std::deque<std::vector<unsigned char>> queue_;
    // Unescaped bytes from the start of the frame being assembled on.
    std::vector<unsigned char> pending_;
};
