#pragma once
// Answers of a TCP debug-host server, decoded from the bytes the socket
// receives: the data of the one read in flight (possibly in several frames,
// each carrying the address of its first byte), the acknowledgement of the one
// write in flight, and target events. Every byte comes from the network, so
// nothing in it is trusted: an answer that does not fit the request in flight
// is dropped, and the event queue is bounded.
//
// Not locked: the connection that owns it guards it with its own mutex.

#include <QList>
#include <cstddef>
#include <cstdint>

#include "link/packet_parser.h"
#include "vossel_export.h"

class VOSSEL_EXPORT HostAnswerDecoder {
public:
    enum Expected { Nothing, ReadData, WriteAck };
    // What one feed completed (bits).
    enum Completed : unsigned int { None = 0, ReadDone = 1, WriteAcked = 2, EventsArrived = 4 };
    // Events nobody waits for are kept up to this many, the oldest dropped first.
    static constexpr qsizetype MAX_QUEUED_EVENTS = 4096;

    HostAnswerDecoder();

    // A new server connection: back to the start of a frame, no events, nothing expected.
    void restart();
    // The read in flight: `size` bytes from `address` into `target` (may be null: data dropped).
    void expectRead(std::uint32_t address, void* target, std::uint32_t size);
    void expectWriteAck();
    // Nothing in flight (done, or timed out): a late answer is ignored.
    void expectNothing();
    // The answer expected last has arrived in full.
    bool complete() const { return complete_; }

    // Returns the Completed bits of what these bytes finished.
    unsigned int feed(const unsigned char* bytes, std::size_t count);

    void setEventsEnabled(bool on) { eventsEnabled_ = on; }
    bool hasEvents() const { return !events_.isEmpty(); }
    unsigned int takeEvent() { return events_.takeFirst(); }
    void clearEvents() { events_.clear(); }
    qsizetype queuedEvents() const { return events_.size(); }

private:
    unsigned int takeFrame(const std::vector<unsigned char>& frame);
    unsigned int takeReadData(const std::vector<unsigned char>& frame);

    PacketParser parser_;
    Expected expected_ = Nothing;
    bool complete_ = false;
    bool eventsEnabled_ = true;
    QList<unsigned int> events_;
    std::uint32_t readAddress_ = 0;
    std::uint32_t readRemaining_ = 0;
    unsigned char* readTarget_ = nullptr;
};
