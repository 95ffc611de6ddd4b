// The TCP debug-host connection against a scripted server on a real loopback
// socket: the bytes on the wire, split answers, acknowledged writes, events.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "link/dazivuzi_connection.h"
#include "link/host_server_protocol.h"
#include "link/memory_access.h"
#include "link/target_device.h"
#include "link/target_error.h"
#include "tests/support/memory_target.h"
#include "tests/support/tcp_peer.h"

namespace {

using vtest::Bytes;
using vtest::ScriptedServer;
using vtest::TcpPeer;

// Builds a read-data answer for `address` with AppendHostReadData; the connection matches such
// answers to a pending read by their address.
Bytes readData(std::uint32_t address, const Bytes& data)
{
    Bytes frame;
    AppendHostReadData(frame, address, data.data(), data.size());
    return frame;
}

// An acknowledgement frame, sent by the scripts to complete a pending write.
Bytes writeAck()
{
    return {0xBB, 0x00, 0x00, 0x7E};
}

Bytes event(std::uint32_t id)
{
    Bytes frame;
    AppendHostEvent(frame, id);
    return frame;
}

// Connects the connection as a client to the peer's loopback listener, then accepts it; openServer
// must come first or accept has nothing to take. Members are destroyed in reverse order, so the
// connection goes before the peer.
class ServerLink : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(connection.openServer("127.0.0.1", peer.port()));
        ASSERT_TRUE(peer.accept());
    }

    TcpPeer peer;
    DazivuziConnection connection;
};

// The protocol's own examples, checked byte for byte on the wire.
TEST_F(ServerLink, Read32SendsTheSingleReadFrameAndTakesItsAnswer)
{
    // ScriptedServer runs the script against the peer alongside the blocking calls below; join()
    // waits for it.
    ScriptedServer server(peer, [](TcpPeer& p) {
        EXPECT_EQ(p.nextFrame(), (Bytes{0xBB, 0x00, 0x05, 0xFF, 0x02, 0x00, 0x01, 0x00, 0x00}));
        p.send({0xBB, 0x00, 0x08, 0x7F, 0x00, 0x01, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12});
    });
    unsigned int value = 0;
    // The four answer bytes 78 56 34 12 are put together least significant first, giving
    // 0x12345678.
    EXPECT_EQ(connection.read32(0x100, value, 2000), TARGET_OK);
    EXPECT_EQ(value, 0x12345678u);
}

// The read expects data from 0x100 first, so the piece at 0x104 is dropped; the 0x100 and 0x108
// pieces then fill bytes 0..7 and 8..15.
TEST_F(ServerLink, BlockReadTakesAnswersInPiecesAndIgnoresOneAtAnotherAddress)
{
    ScriptedServer server(peer, [](TcpPeer& p) {
        EXPECT_EQ(p.nextFrame(),
                  (Bytes{0xBB, 0x00, 0x09, 0xFE, 0x03, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}));
        p.send(readData(0x104, Bytes(8, 0xEE))); // not where the data must start: ignored
        p.send(readData(0x100, {0, 1, 2, 3, 4, 5, 6, 7}));
        p.send(readData(0x108, {8, 9, 10, 11, 12, 13, 14, 15}));
    });
    unsigned char buffer[16] = {};
    ASSERT_EQ(connection.readBlock(0x100, buffer, sizeof buffer, 2000), TARGET_OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(buffer[i], i);
}

// Eight bytes are more than the four a read32 still expects, so the answer is dropped, the read
// times out after 300 ms and value keeps 0xCAFE.
TEST_F(ServerLink, AnAnswerLongerThanWhatIsStillExpectedIsIgnored)
{
    ScriptedServer server(peer, [](TcpPeer& p) {
        p.nextFrame();
        p.send(readData(0x100, Bytes(8, 0xEE)));
    });
    unsigned int value = 0xCAFE;
    EXPECT_EQ(connection.read32(0x100, value, 300), TARGET_ERR_TIMEOUT);
    EXPECT_EQ(value, 0xCAFEu);
}

// The first write gets no acknowledgement and times out after 200 ms; the same frame is sent again
// and only the acknowledgement makes the second return TARGET_OK.
TEST_F(ServerLink, Write16ReturnsOnlyOnceTheServerAcknowledges)
{
    ScriptedServer server(peer, [](TcpPeer& p) {
        const Bytes expected{0xBB, 0x00, 0x07, 0xFF, 0x81, 0x00, 0x02, 0x00, 0x00, 0x34, 0x12};
        EXPECT_EQ(p.nextFrame(), expected); // left without an answer
        EXPECT_EQ(p.nextFrame(), expected);
        p.send(writeAck());
    });
    EXPECT_EQ(connection.write16(0x200, 0x1234, 200), TARGET_ERR_TIMEOUT);
    EXPECT_EQ(connection.write16(0x200, 0x1234, 2000), TARGET_OK);
}

// Each call's exact request frame, checked in table order against a script that answers each one.
TEST_F(ServerLink, CommandBytesOfEveryWidth)
{
    struct Case {
        const char* what;
        std::function<int(DazivuziConnection&)> call;
        Bytes frame;
    };
    const std::vector<Case> cases = {
        {"read8", [](DazivuziConnection& c) { unsigned char v; return c.read8(0x10, v, 2000); },
         {0xBB, 0x00, 0x05, 0xFF, 0x00, 0x10, 0x00, 0x00, 0x00}},
        {"readInternal8", [](DazivuziConnection& c) { unsigned char v; return c.readInternal8(0x10, v, 2000); },
         {0xBB, 0x00, 0x05, 0xFF, 0x04, 0x10, 0x00, 0x00, 0x00}},
        {"read16", [](DazivuziConnection& c) { unsigned short v; return c.read16(0x10, v, 2000); },
         {0xBB, 0x00, 0x05, 0xFF, 0x01, 0x10, 0x00, 0x00, 0x00}},
        {"readBlock of 3", [](DazivuziConnection& c) { unsigned char v[3]; return c.readBlock(0x10, v, 3, 2000); },
         {0xBB, 0x00, 0x09, 0xFE, 0x03, 0x10, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}},
        {"write8", [](DazivuziConnection& c) { return c.write8(0x10, 0xA5, 2000); },
         {0xBB, 0x00, 0x06, 0xFF, 0x80, 0x10, 0x00, 0x00, 0x00, 0xA5}},
        {"writeInternal8", [](DazivuziConnection& c) { return c.writeInternal8(0x10, 0xA5, 2000); },
         {0xBB, 0x00, 0x06, 0xFF, 0x84, 0x10, 0x00, 0x00, 0x00, 0xA5}},
        {"write32", [](DazivuziConnection& c) { return c.write32(0x10, 0x11223344, 2000); },
         {0xBB, 0x00, 0x09, 0xFF, 0x82, 0x10, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11}},
        {"writeBlock of 3", [](DazivuziConnection& c) { unsigned char v[3] = {1, 2, 3}; return c.writeBlock(0x10, v, 3, 2000); },
         {0xBB, 0x00, 0x08, 0xFF, 0x83, 0x10, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03}},
    };
    ScriptedServer server(peer, [&cases](TcpPeer& p) {
        for (const Case& c : cases) {
            const Bytes frame = p.nextFrame();
            EXPECT_EQ(frame, c.frame) << c.what;
            // Chooses an answer for each frame: a block read by its flow byte gets 3 bytes at
            // 0x10; a command byte with the high bit set (every write in the table) gets an
            // acknowledgement; any other single read gets 2 bytes when its command byte is 0x01,
            // as read16's is, and 1 byte otherwise.
            if (frame.size() > 3 && frame[3] == HOST_FLOW_READ_BLOCK)
                p.send(readData(0x10, Bytes(3, 0)));
            else if (frame.size() > 4 && frame[4] & 0x80)
                p.send(writeAck());
            else if (frame.size() > 4)
                p.send(readData(0x10, Bytes(frame[4] == 0x01 ? 2 : 1, 0)));
        }
    });
    // The calls must run in the same order as the script walks the table, or every frame check
    // fails.
    for (const Case& c : cases)
        EXPECT_EQ(c.call(connection), TARGET_OK) << c.what;
}

// A server that keeps every block write and acknowledges each frame, checking that
// the next frame comes only after the acknowledgement.
void serveBlockWrites(TcpPeer& p, std::uint32_t address, std::size_t size, Bytes& received)
{
    // Loops until the whole block is in, checking for each frame the flow byte, that its length
    // field plus the four leading bytes equals its size, and that its address continues where the
    // last frame ended; the payload starts at byte 9.
    while (received.size() < size) {
        const Bytes frame = p.nextFrame(5000);
        ASSERT_GE(frame.size(), 9u);
        ASSERT_EQ(frame[3], HOST_FLOW_MEMORY);
        const std::size_t length = HostBodyLength(frame);
        ASSERT_EQ(frame.size(), length + 4);
        // For example, if the first frame carried 100 bytes, the second must be addressed
        // 0x80000064.
        ASSERT_EQ(LoadLe32(&frame[5]), address + received.size());
        received.insert(received.end(), frame.begin() + 9, frame.end());
        // Twenty quiet milliseconds show the client waits for each acknowledgement instead of
        // sending frames back to back.
        EXPECT_TRUE(p.quietFor(20)) << "a frame was sent before the last one was acknowledged";
        p.send(writeAck());
    }
}

// Runs the block write once per size below.
class BlockWrite : public ServerLink, public testing::WithParamInterface<std::size_t> {};

TEST_P(BlockWrite, ArrivesWholeInFramesWhoseLengthFits)
{
    const std::size_t size = GetParam();
    const Bytes data = vtest::PatternBytes(7, size);
    Bytes received;
    ScriptedServer server(peer, [&](TcpPeer& p) { serveBlockWrites(p, 0x80000000, size, received); });
    // writeBlock takes a non-const pointer, hence the cast.
    EXPECT_EQ(connection.writeBlock(0x80000000, const_cast<unsigned char*>(data.data()), unsigned(size), 2000),
              TARGET_OK);
    // Joining first means the script has stored every frame before `received` is compared.
    server.join();
    EXPECT_TRUE(received == data);
}

// 65531 is not a multiple of 65536, so a last short frame is covered; names read like
// "65536Bytes".
INSTANTIATE_TEST_SUITE_P(Sizes, BlockWrite, testing::Values(65536, 65531, 1024 * 1024),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::to_string(info.param) + "Bytes";
                         });

// Joining first puts all three events on the wire before any wait; waitOneEvent(5) drops 3 and
// takes 5, waitAnyEvent takes 7, and the emptied queue makes the wait for 3 time out.
TEST_F(ServerLink, EventsArriveInOrderAndAWaitDropsTheOnesBeforeItsOwn)
{
    ScriptedServer server(peer, [](TcpPeer& p) {
        p.send(event(3));
        p.send(event(5));
        p.send(event(7));
    });
    server.join();
    EXPECT_EQ(connection.waitOneEvent(5, 2000), TARGET_OK); // 3 is dropped
    unsigned int id = 0;
    EXPECT_EQ(connection.waitAnyEvent({7, 9}, id, 2000), TARGET_OK);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(connection.waitOneEvent(3, 100), TARGET_ERR_TIMEOUT);
}

// An empty list matches no event, yet the wait still consumes the queued 3, so the later wait for
// 3 finds nothing.
TEST_F(ServerLink, WaitAnyEventWithAnEmptyListMatchesNothingAndEmptiesTheQueue)
{
    ScriptedServer server(peer, [](TcpPeer& p) { p.send(event(3)); });
    server.join();
    unsigned int id = 0;
    EXPECT_EQ(connection.waitAnyEvent({}, id, 200), TARGET_ERR_TIMEOUT);
    EXPECT_EQ(connection.waitOneEvent(3, 100), TARGET_ERR_TIMEOUT);
}

// Event 5 comes before the acknowledgement, so it is read in while events are off and must be
// dropped; once events are on again, a freshly sent 5 is taken.
TEST_F(ServerLink, EventsThatArriveWhileEventsAreOffAreDropped)
{
    ScriptedServer server(peer, [](TcpPeer& p) {
        EXPECT_EQ(p.nextFrame(), (Bytes{0xBB, 0x00, 0x01, 0xC0, 0x00}));
        p.send(event(5));
        p.nextFrame();
        p.send(writeAck()); // the event is in before the write returns
        EXPECT_EQ(p.nextFrame(), (Bytes{0xBB, 0x00, 0x01, 0xC0, 0x01}));
    });
    ASSERT_EQ(connection.enableEvents(false), TARGET_OK);
    ASSERT_EQ(connection.write8(0, 0, 2000), TARGET_OK);
    ASSERT_EQ(connection.enableEvents(true), TARGET_OK);
    server.join();
    EXPECT_EQ(connection.waitOneEvent(5, 200), TARGET_ERR_TIMEOUT);
    peer.send(event(5));
    EXPECT_EQ(connection.waitOneEvent(5, 2000), TARGET_OK);
}

// An event that comes before a read's answer is queued, not lost, and a later wait finds it.
TEST_F(ServerLink, EventsThatArriveDuringAReadAreKept)
{
    ScriptedServer server(peer, [](TcpPeer& p) {
        p.nextFrame();
        p.send(event(0x44));
        p.send(readData(0x20, {1, 0, 0, 0}));
    });
    unsigned int value = 0;
    EXPECT_EQ(connection.read32(0x20, value, 2000), TARGET_OK);
    EXPECT_EQ(connection.waitOneEvent(0x44, 2000), TARGET_OK);
}

// Neither malformed frame nor the acknowledgement with no write pending may end the wait; only
// event 9 does. If the stray acknowledgement were kept, it would complete the later write instead
// of that write timing out.
TEST_F(ServerLink, MalformedEventsOtherFlowBytesAndStrayAcknowledgementsAreIgnored)
{
    ScriptedServer server(peer, [](TcpPeer& p) {
        p.send({0xBB, 0x00, 0x06, 0x41, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}); // an event must have L = 5
        p.send({0xBB, 0x00, 0x05, 0x42, 0x05, 0x00, 0x00, 0x00, 0x00});       // no such flow byte
        p.send(writeAck());                                                   // no write is waiting
        p.send(event(9));
        // Ten bytes is the size of a write8 frame in the table above.
        EXPECT_EQ(p.nextFrame().size(), 10u); // the write, left without an answer
    });
    unsigned int id = 0;
    EXPECT_EQ(connection.waitAnyEvent({5, 9}, id, 2000), TARGET_OK);
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(connection.write8(0x10, 1, 200), TARGET_ERR_TIMEOUT) << "the stray acknowledgement was kept";
}

// clearEvents empties the queue, so the event that came in during the write is gone.
TEST_F(ServerLink, ClearEventsDropsTheReceivedEvents)
{
    ScriptedServer server(peer, [](TcpPeer& p) {
        p.send(event(5));
        p.nextFrame();
        p.send(writeAck()); // the event is in before the write returns
    });
    ASSERT_EQ(connection.write8(0, 0, 2000), TARGET_OK);
    connection.clearEvents();
    EXPECT_EQ(connection.waitOneEvent(5, 100), TARGET_ERR_TIMEOUT);
}

// The read's frame waits in the socket until the script starts; its late answer arrives while only
// the write is pending and must be dropped, and the repeated read must take the fresh answer,
// 0x02020202, not the stale one.
TEST_F(ServerLink, AnAnswerThatComesAfterItsRequestTimedOutChangesNothing)
{
    unsigned int value = 0;
    EXPECT_EQ(connection.read32(0x40, value, 100), TARGET_ERR_TIMEOUT);
    ScriptedServer server(peer, [](TcpPeer& p) {
        p.nextFrame();                          // the read that timed out
        p.send(readData(0x40, {1, 1, 1, 1}));   // its late answer
        p.nextFrame();                          // a write, answered after the late read data
        p.send(writeAck());
        p.nextFrame();                          // the same read again
        p.send(readData(0x40, {2, 2, 2, 2}));
    });
    EXPECT_EQ(connection.write8(0, 0, 2000), TARGET_OK);
    EXPECT_EQ(connection.read32(0x40, value, 2000), TARGET_OK);
    EXPECT_EQ(value, 0x02020202u);
}

// Opening a second server closes the first socket before the second is accepted.
TEST_F(ServerLink, OpeningAnotherServerClosesTheFirst)
{
    TcpPeer second;
    ASSERT_TRUE(connection.openServer("127.0.0.1", second.port()));
    EXPECT_TRUE(peer.clientClosed());
    ASSERT_TRUE(second.accept());
}

// A second connection, so the fixture's stays untouched; reset() destroys it, and the peer must
// then see its socket closed.
TEST_F(ServerLink, DestroyingTheConnectionClosesTheSocket)
{
    auto other = std::make_unique<DazivuziConnection>();
    TcpPeer second;
    ASSERT_TRUE(other->openServer("127.0.0.1", second.port()));
    ASSERT_TRUE(second.accept());
    other.reset();
    EXPECT_TRUE(second.clientClosed());
}

// The server closes its end while a request waits: that request fails with an I/O
// error at once instead of waiting out its minute, and so does every later one.
struct ServerCloseCase {
    const char* name;
    std::function<void(TcpPeer&)> server;
    std::function<int(DazivuziConnection&)> pending;
};

class ServerClose : public ServerLink, public testing::WithParamInterface<ServerCloseCase> {};

// Far beyond the test's running time, so TARGET_ERR_IO shows the close was noticed rather than
// timed out.
constexpr unsigned int AMinute = 60000;

// After the pending request fails, the connection records why, and every kind of request, the
// event wait and enableEvents fail at once with TARGET_ERR_IO.
TEST_P(ServerClose, FailsThePendingAndEveryLaterRequestWithAnIoError)
{
    const ServerCloseCase& c = GetParam();
    ScriptedServer server(peer, c.server);
    EXPECT_EQ(c.pending(connection), TARGET_ERR_IO);
    server.join();
    EXPECT_EQ(connection.linkLostReason(), QStringLiteral("the debug-host server closed the connection"));

    unsigned int value = 0;
    unsigned char block[8] = {};
    EXPECT_EQ(connection.read32(0x100, value, AMinute), TARGET_ERR_IO);
    EXPECT_EQ(connection.readBlock(0x100, block, sizeof block, AMinute), TARGET_ERR_IO);
    EXPECT_EQ(connection.write32(0x100, 1, AMinute), TARGET_ERR_IO);
    EXPECT_EQ(connection.writeBlock(0x100, block, sizeof block, AMinute), TARGET_ERR_IO);
    EXPECT_EQ(connection.waitOneEvent(5, AMinute), TARGET_ERR_IO);
    EXPECT_EQ(connection.enableEvents(true), TARGET_ERR_IO);
}

// Takes the request, then closes instead of answering.
void closeOnRequest(TcpPeer& p)
{
    // Takes one request frame, then closes instead of answering.
    EXPECT_FALSE(p.nextFrame().empty());
    p.closeClient();
}

INSTANTIATE_TEST_SUITE_P(
    WhileARequestWaits, ServerClose,
    testing::Values(
        ServerCloseCase{"ReadWaitingForItsAnswer", closeOnRequest,
                        [](DazivuziConnection& c) { unsigned int v; return c.read32(0x100, v, AMinute); }},
        ServerCloseCase{"BlockReadAnsweredHalf",
                        [](TcpPeer& p) {
                            // Half of the 16 bytes arrive before the close; the read must still
                            // fail.
                            EXPECT_FALSE(p.nextFrame().empty());
                            p.send(readData(0x100, Bytes(8, 0xEE)));
                            p.closeClient();
                        },
                        [](DazivuziConnection& c) { unsigned char b[16]; return c.readBlock(0x100, b, 16, AMinute); }},
        ServerCloseCase{"WriteWaitingForItsAcknowledgement", closeOnRequest,
                        [](DazivuziConnection& c) { return c.write32(0x100, 1, AMinute); }},
        ServerCloseCase{"BlockWriteBetweenItsFrames",
                        [](TcpPeer& p) {
                            // Acknowledges the first frame, then closes on the next, so the block
                            // write fails part way through.
                            EXPECT_FALSE(p.nextFrame().empty());
                            p.send(writeAck());
                            closeOnRequest(p);
                        },
                        [](DazivuziConnection& c) {
                            Bytes data(2 * HOST_WRITE_CHUNK, 0x5A);
                            return c.writeBlock(0x100, data.data(), unsigned(data.size()), AMinute);
                        }},
        ServerCloseCase{"EventWait", [](TcpPeer& p) { p.closeClient(); },
                        [](DazivuziConnection& c) { return c.waitOneEvent(5, AMinute); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Data already sent before the close is still processed: the read gets 0x04030201 and event 7 is
// queued; with the link lost and no 8 queued, waiting for 8 fails with TARGET_ERR_IO rather than
// timing out.
TEST_F(ServerLink, AnswersAndEventsSentBeforeTheServerClosedAreStillTaken)
{
    ScriptedServer server(peer, [](TcpPeer& p) {
        EXPECT_FALSE(p.nextFrame().empty());
        p.send(event(7));
        p.send(readData(0x40, {1, 2, 3, 4}));
        p.closeClient();
    });
    unsigned int value = 0;
    EXPECT_EQ(connection.read32(0x40, value, AMinute), TARGET_OK);
    EXPECT_EQ(value, 0x04030201u);
    server.join();
    EXPECT_EQ(connection.waitOneEvent(7, AMinute), TARGET_OK);
    EXPECT_EQ(connection.waitOneEvent(8, AMinute), TARGET_ERR_IO);
}

// A new openServer clears the lost-link state: the reason is empty again and reads work over the
// new socket.
TEST_F(ServerLink, AConnectionWhoseServerClosedWorksAgainOnceItOpensAServer)
{
    ScriptedServer server(peer, [](TcpPeer& p) { p.closeClient(); });
    server.join();
    EXPECT_EQ(connection.waitOneEvent(5, AMinute), TARGET_ERR_IO);

    TcpPeer second;
    ASSERT_TRUE(connection.openServer("127.0.0.1", second.port()));
    ASSERT_TRUE(second.accept());
    EXPECT_TRUE(connection.linkLostReason().isEmpty());
    ScriptedServer answering(second, [](TcpPeer& p) {
        EXPECT_FALSE(p.nextFrame().empty());
        p.send(readData(0x40, {1, 0, 0, 0}));
    });
    unsigned int value = 0;
    EXPECT_EQ(connection.read32(0x40, value, AMinute), TARGET_OK);
    EXPECT_EQ(value, 1u);
}

// After a refused connection every request fails with TARGET_ERR_NO_DEVICE, but an event wait
// times out instead, and reopen still reports TARGET_OK.
TEST(ServerConnection, WithoutAServerEveryRequestFailsWithNoDevice)
{
    DazivuziConnection connection;
    const vtest::RefusingTcpPort refusing;
    EXPECT_FALSE(connection.openServer("127.0.0.1", refusing.port()));
    unsigned int value = 0;
    unsigned char block[8];
    EXPECT_EQ(connection.read32(0, value, 100), TARGET_ERR_NO_DEVICE);
    EXPECT_EQ(connection.readBlock(0, block, sizeof block, 100), TARGET_ERR_NO_DEVICE);
    EXPECT_EQ(connection.write32(0, 1, 100), TARGET_ERR_NO_DEVICE);
    EXPECT_EQ(connection.writeBlock(0, block, sizeof block, 100), TARGET_ERR_NO_DEVICE);
    EXPECT_EQ(connection.enableEvents(true), TARGET_ERR_NO_DEVICE);
    EXPECT_EQ(connection.waitOneEvent(1, 10), TARGET_ERR_TIMEOUT);
    EXPECT_EQ(connection.reopen(0, 0), TARGET_OK);
    EXPECT_EQ(connection.connectionMode(), unsigned(CONNECTION_TCPHOST | CONNECTION_DEBUGHOST));
}

// The range is inclusive at both ends, results are sorted by port number, a range whose end is
// below its start finds nothing, and a closed listener is no longer listed.
TEST(ServerScan, ListsThePortsWhereAServerListens)
{
    TcpPeer peer;
    const unsigned short port = peer.port();
    const QString name = QStringLiteral("127.0.0.1:%1").arg(port);
    EXPECT_EQ(DazivuziScan("127.0.0.1", port, port), QStringList{name});
    const QStringList around = DazivuziScan("127.0.0.1", port - 1, port + 1);
    EXPECT_TRUE(around.contains(name));
    EXPECT_TRUE(std::is_sorted(around.begin(), around.end(), [](const QString& a, const QString& b) {
        return a.section(':', 1).toInt() < b.section(':', 1).toInt();
    }));
    EXPECT_TRUE(DazivuziScan("127.0.0.1", port, port - 1).isEmpty());
    peer.closeListener();
    EXPECT_TRUE(DazivuziScan("127.0.0.1", port, port).isEmpty());
}

// A range ending at 65535 must stop there rather than wrap; at most that one port can be found.
TEST(ServerScan, ARangeEndingAtTheLastPortEnds)
{
    const QStringList found = DazivuziScan("127.0.0.1", 65535, 65535);
    EXPECT_LE(found.size(), 1);
}

} // namespace
