// Decoding a debug-host server's answers: only an answer that fits the request
// in flight counts, and a server that floods events cannot grow the queue
// without bound.

#include <gtest/gtest.h>

#include <vector>

#include "link/host_answer_decoder.h"
#include "link/host_server_protocol.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr std::uint32_t kAddress = 0x81C00000;

// Passes the whole vector to feed in one call and returns what feed reports, which the tests
// compare with None, ReadDone, WriteAcked or EventsArrived.
unsigned int Feed(HostAnswerDecoder& decoder, const Bytes& bytes)
{
    return decoder.feed(bytes.data(), bytes.size());
}

// Builds the wire bytes of one read-data answer that carries data for address, laid out by
// AppendHostReadData.
Bytes ReadData(std::uint32_t address, const Bytes& data)
{
    Bytes out;
    AppendHostReadData(out, address, data.data(), data.size());
    return out;
}

TEST(HostAnswerDecoderTest, ReadCompletesWithAllItsBytesFromFramesInAddressOrder)
{
    HostAnswerDecoder decoder;
    Bytes buffer(6, 0);
    decoder.expectRead(kAddress, buffer.data(), 6);
    // The first frame fills only four of the six bytes, so it reports None. The frame for kAddress
    // + 4 brings the last two bytes and reports ReadDone.
    EXPECT_EQ(Feed(decoder, ReadData(kAddress, {1, 2, 3, 4})), HostAnswerDecoder::None);
    EXPECT_FALSE(decoder.complete());
    EXPECT_EQ(Feed(decoder, ReadData(kAddress + 4, {5, 6})), HostAnswerDecoder::ReadDone);
    EXPECT_TRUE(decoder.complete());
    EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(HostAnswerDecoderTest, DataForAnotherAddressOrLongerThanAskedIsNotTaken)
{
    HostAnswerDecoder decoder;
    Bytes buffer(4, 0);
    decoder.expectRead(kAddress, buffer.data(), 4);
    // Neither frame is taken. The first starts 4 bytes past the requested address, and the second
    // brings 5 bytes for a 4-byte request, so the buffer keeps its zeros.
    Feed(decoder, ReadData(kAddress + 4, {9, 9, 9, 9}));
    Feed(decoder, ReadData(kAddress, {9, 9, 9, 9, 9}));
    EXPECT_FALSE(decoder.complete());
    EXPECT_EQ(buffer, Bytes(4, 0));
}

TEST(HostAnswerDecoderTest, AnAnswerArrivingAfterTheRequestGaveUpIsIgnored)
{
    HostAnswerDecoder decoder;
    Bytes buffer(4, 0);
    decoder.expectRead(kAddress, buffer.data(), 4);
    // expectNothing drops the pending read. The answer fed next reports None and must not write
    // into a buffer its caller may already have released.
    decoder.expectNothing(); // timed out
    EXPECT_EQ(Feed(decoder, ReadData(kAddress, {1, 2, 3, 4})), HostAnswerDecoder::None);
    EXPECT_EQ(buffer, Bytes(4, 0)) << "the caller's buffer may be gone";

    decoder.expectWriteAck();
    Bytes ack;
    AppendHostWriteAck(ack, HOST_CMD_WRITE_BLOCK, kAddress);
    EXPECT_EQ(Feed(decoder, ack), HostAnswerDecoder::WriteAcked);
    // The ack counts only while expectWriteAck is in force. After expectNothing, the same bytes
    // report None.
    decoder.expectNothing();
    EXPECT_EQ(Feed(decoder, ack), HostAnswerDecoder::None);
    EXPECT_FALSE(decoder.complete());
}

TEST(HostAnswerDecoderTest, AFloodOfEventsKeepsOnlyTheNewestUpToTheBound)
{
    HostAnswerDecoder decoder;
    Bytes flood;
    // This is 100 events more than the bound. Ids 0 to 99 are the oldest and are the ones dropped,
    // so the first event taken is 100.
    const unsigned int total = HostAnswerDecoder::MAX_QUEUED_EVENTS + 100;
    for (unsigned int id = 0; id < total; ++id)
        AppendHostEvent(flood, id);
    EXPECT_EQ(Feed(decoder, flood), HostAnswerDecoder::EventsArrived);
    EXPECT_EQ(decoder.queuedEvents(), HostAnswerDecoder::MAX_QUEUED_EVENTS);
    EXPECT_EQ(decoder.takeEvent(), 100u);
}

TEST(HostAnswerDecoderTest, EventsSwitchedOffAreDroppedAndARestartForgetsHalfAFrame)
{
    HostAnswerDecoder decoder;
    Bytes event;
    AppendHostEvent(event, 0x57);
    decoder.setEventsEnabled(false);
    Feed(decoder, event);
    EXPECT_FALSE(decoder.hasEvents());

    decoder.setEventsEnabled(true);
    // Only the first 3 bytes of the frame go in. restart must discard them, or the full frame fed
    // next would be read as their continuation rather than from its own start byte.
    decoder.feed(event.data(), 3);
    decoder.restart();
    Feed(decoder, event);
    // Exactly one event is queued. The event fed while events were off was not kept, and the half
    // frame left nothing behind.
    ASSERT_EQ(decoder.queuedEvents(), 1);
    EXPECT_EQ(decoder.takeEvent(), 0x57u);
}

} // namespace
