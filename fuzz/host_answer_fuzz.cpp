// The TCP debug-host answer decoder on arbitrary server byte streams, with a
// read or a write in flight: it writes read data only into the request's own
// buffer, completes a read only with all its bytes, and keeps its event
// queue bounded.
//
// Input: byte 0 picks the request (even: a read, odd: a write) and the size of
// the feed calls; bytes 1..4 the read's address, bytes 5..6 its size (at most
// 4 KiB); the rest is what the server sends.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/quiet_messages.h"
#include "link/host_answer_decoder.h"
#include "link/memory_access.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 7)
        return 0;
    const bool read = (data[0] & 1) == 0;
    const std::size_t chunk = std::size_t(data[0] >> 1) + 1;
    const std::uint32_t address = LoadLe32(data + 1);
    const std::uint32_t count = (std::uint32_t(data[5]) | std::uint32_t(data[6]) << 8) % 4097;
    data += 7;
    size -= 7;

    // Guard bytes on both sides of the read's buffer show a write outside it,
    // also where the address sanitizer would not (one allocation).
    constexpr std::size_t guard = 16;
    constexpr unsigned char mark = 0x5A;
    std::vector<unsigned char> buffer(count + 2 * guard, mark);
    HostAnswerDecoder decoder;
    if (read)
        decoder.expectRead(address, buffer.data() + guard, count);
    else
        decoder.expectWriteAck();
    bool done = decoder.complete();
    for (std::size_t at = 0; at < size; at += chunk) {
        const unsigned int completed = decoder.feed(data + at, size - at < chunk ? size - at : chunk);
        if ((completed & HostAnswerDecoder::ReadDone) && (!read || done))
            std::abort(); // a read completes once, and only when one is in flight
        if ((completed & HostAnswerDecoder::WriteAcked) && (read || done))
            std::abort();
        done = done || (completed & (HostAnswerDecoder::ReadDone | HostAnswerDecoder::WriteAcked)) != 0;
        if (decoder.complete() != done || decoder.queuedEvents() > HostAnswerDecoder::MAX_QUEUED_EVENTS)
            std::abort();
    }
    for (std::size_t i = 0; i < guard; ++i)
        if (buffer[i] != mark || buffer[guard + count + i] != mark)
            std::abort();
    while (decoder.hasEvents())
        decoder.takeEvent();
    return 0;
}
