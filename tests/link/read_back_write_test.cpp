// The read-back write against a scripted debug-host server on a real loopback
// socket: a block that comes back different is written once more, and only once.

#include <gtest/gtest.h>

#include <vector>

#include "link/dazivuzi_connection.h"
#include "link/host_server_protocol.h"
#include "link/read_back_write.h"
#include "link/target_error.h"
#include "tests/support/memory_target.h"
#include "tests/support/tcp_peer.h"

namespace {

using vtest::Bytes;
using vtest::ScriptedServer;
using vtest::TcpPeer;

constexpr unsigned int Address = 0x82001000;

struct ReadBackCase {
    const char* name;
    std::vector<bool> arrives; // per write: whether the read-back finds it whole
    int result;
};

class ReadBackWrite : public testing::TestWithParam<ReadBackCase> {};

TEST_P(ReadBackWrite, WritesAgainOnlyWhenTheBlockCameBackDifferent)
{
    const ReadBackCase& c = GetParam();
    const Bytes data = vtest::PatternBytes(3, 64);
    TcpPeer peer;
    DazivuziConnection connection;
    ASSERT_TRUE(connection.openServer("127.0.0.1", peer.port()));
    ASSERT_TRUE(peer.accept());
    int writes = 0;
    ScriptedServer server(peer, [&](TcpPeer& p) {
        for (const bool arrives : c.arrives) {
            const Bytes write = p.nextFrame();
            EXPECT_EQ(Bytes(write.begin() + 9, write.end()), data) << "every write carries the whole block";
            ++writes;
            p.send({0xBB, 0x00, 0x00, 0x7E});
            EXPECT_FALSE(p.nextFrame().empty()); // the read-back
            Bytes answer = data;
            if (!arrives)
                answer[17] ^= 0x40; // the target kept what it held there
            Bytes frame;
            AppendHostReadData(frame, Address, answer.data(), answer.size());
            p.send(frame);
        }
    });
    // A third write would wait for an acknowledgement that never comes.
    EXPECT_EQ(WriteBlockReadBack(&connection, Address, data.data(), unsigned(data.size())), c.result);
    server.join();
    EXPECT_EQ(writes, int(c.arrives.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, ReadBackWrite,
    testing::Values(ReadBackCase{"ArrivingAtOnceIsWrittenOnce", {true}, TARGET_OK},
                    ReadBackCase{"ASpoiledFirstWriteIsWrittenAgain", {false, true}, TARGET_OK},
                    ReadBackCase{"TwoSpoiledWritesAreAnIoError", {false, false}, TARGET_ERR_IO}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
