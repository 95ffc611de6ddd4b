#include "link/host_answer_decoder.h"

#include <cstring>

#include "link/host_server_protocol.h"
#include "link/memory_access.h"
#include "link/trace.h"

HostAnswerDecoder::HostAnswerDecoder()
{
    parser_.setMode(PARSER_MODE_HOST);
}

void HostAnswerDecoder::restart()
{
    parser_ = PacketParser();
    parser_.setMode(PARSER_MODE_HOST);
    events_.clear();
    expectNothing();
}

void HostAnswerDecoder::expectRead(std::uint32_t address, void* target, std::uint32_t size)
{
    expected_ = ReadData;
    complete_ = size == 0;
    readAddress_ = address;
    readRemaining_ = size;
    readTarget_ = static_cast<unsigned char*>(target);
}

void HostAnswerDecoder::expectWriteAck()
{
    expectNothing();
    expected_ = WriteAck;
}

void HostAnswerDecoder::expectNothing()
{
    expected_ = Nothing;
    complete_ = false;
    readRemaining_ = 0;
    readTarget_ = nullptr;
}

unsigned int HostAnswerDecoder::feed(const unsigned char* bytes, std::size_t count)
{
    unsigned int completed = None;
    // The parser takes an int count: feed very large buffers in pieces.
    constexpr std::size_t piece = 1 << 20;
    for (std::size_t at = 0; at < count; at += piece) {
        parser_.feed(bytes + at, int(count - at < piece ? count - at : piece));
        while (parser_.hasPacket())
            completed |= takeFrame(parser_.takePacket());
    }
    return completed;
}

unsigned int HostAnswerDecoder::takeFrame(const std::vector<unsigned char>& frame)
{
    if (frame.size() < HOST_FRAME_HEADER || frame.size() != HOST_FRAME_HEADER + HostBodyLength(frame))
        return None;
    switch (frame[3]) {
    case HOST_FLOW_EVENT:
        if (!eventsEnabled_ || HostBodyLength(frame) != 5)
            return None;
        VosselTrace(1, "Event 0x%08x", LoadLe32(&frame[HOST_FRAME_HEADER]));
        if (events_.size() >= MAX_QUEUED_EVENTS)
            events_.removeFirst();
        events_.append(LoadLe32(&frame[HOST_FRAME_HEADER]));
        return EventsArrived;
    case HOST_FLOW_WRITE_ACK:
        if (expected_ != WriteAck || complete_)
            return None;
        complete_ = true;
        return WriteAcked;
    case HOST_FLOW_READ_DATA:
        return takeReadData(frame);
    default:
        return None;
    }
}

// A block read may be answered in several frames, each carrying the address of its
// first byte; an answer for any other address, or longer than what is still
// expected, is not ours.
unsigned int HostAnswerDecoder::takeReadData(const std::vector<unsigned char>& frame)
{
    const std::size_t length = HostBodyLength(frame);
    if (expected_ != ReadData || complete_ || length < 5)
        return None;
    const std::size_t n = length - 4;
    if (LoadLe32(&frame[HOST_FRAME_HEADER]) != readAddress_ || n > readRemaining_)
        return None;
    if (readTarget_) {
        std::memcpy(readTarget_, &frame[HOST_FRAME_HEADER + 4], n);
        readTarget_ += n;
    }
    readAddress_ += std::uint32_t(n);
    readRemaining_ -= std::uint32_t(n);
    if (readRemaining_ != 0)
        return None;
    complete_ = true;
    return ReadDone;
}
