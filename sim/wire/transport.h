#pragma once
// A byte link between the simulated target and its host. The pseudo-terminal is one
// implementation; a USB bulk pipe or a TCP socket fits behind the same few calls.
//
// Contract: one receive thread reads and one send thread writes (the frame
// endpoint's); close() and the const calls may come from any thread. read()
// blocks at most its time-out, write() until the bytes are handed to the host
// side (the endpoint paces them at the line's rate before), close() returns at
// once and wakes a blocked read.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vsim {

class Transport {
public:
    virtual ~Transport() = default;

    // Waits up to timeoutMs (-1: without limit) for received bytes and returns how
    // many were stored (at most `max`), 0 when none came in time, -1 once the link is gone.
    virtual int read(unsigned char* buffer, std::size_t max, int timeoutMs) = 0;
    // Sends every byte; false once the link is gone.
    virtual bool write(const unsigned char* data, std::size_t size) = 0;
    // Takes the link away: the host sees it vanish, and blocked calls return at once.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Start byte of the frames on this link (0xAD serial and USB, 0xBB TCP server).
    virtual unsigned char frameStartByte() const = 0;
    // How received frames are framed right now (a PacketParserMode). Dynamic because
    // the host chooses XON/XOFF or not when it opens a serial line.
    virtual int parserMode() const = 0;
    // Name under which the host reaches this link (e.g. /dev/pts/5, 127.0.0.1:5000).
    virtual std::string hostName() const = 0;
    // Counts the host's connections on links that a host connects to (TCP): a new
    // connection starts afresh, without what the previous host left half sent.
    virtual std::uint64_t session() const { return 0; }
};

} // namespace vsim
