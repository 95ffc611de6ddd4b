// A simulated module served as a debug-host server on a loopback port, reached
// through the library's TCP connection: the same chip as on a terminal, its
// answers split and acknowledged as a server sends them, its events only while
// the host wants them, and answers that come late.

#include <gtest/gtest.h>

#include <memory>

#include "image/chip_info.h"
#include "link/dazivuzi_connection.h"
#include "link/host_server_protocol.h"
#include "link/target_connection_factory.h"
#include "link/target_error.h"
#include "sim/chip/chip_registers.h"
#include "sim/sim_module.h"
#include "tests/support/memory_target.h"

namespace {

using vtest::Bytes;

constexpr std::uint32_t PSRAM = 0x82000000; // cached alias of the PSRAM

// Read-data frames (0x7F) in what the module sent.
int ReadDataFrames(const std::vector<std::uint8_t>& sent)
{
    // Walks the sent bytes frame by frame: bytes 1 and 2 of a header hold the payload length
    // big-endian (0x01, 0x00 is 256) and byte 3 holds the flow type; the walk stops when less than
    // one header is left.
    int frames = 0;
    for (std::size_t i = 0; i + HOST_FRAME_HEADER <= sent.size();) {
        const std::size_t length = std::size_t(sent[i + 1]) << 8 | sent[i + 2];
        frames += sent[i + 3] == HOST_FLOW_READ_DATA;
        // Skips the header and the payload to reach the next frame's header.
        i += HOST_FRAME_HEADER + length;
    }
    return frames;
}

class ServerModule : public testing::Test {
protected:
    // Starts a module with any faults already in force and connects to the address its portPath
    // reports; an assertion failure here stops the calling test through ASSERT_NO_FATAL_FAILURE.
    void start(std::vector<std::string> faults = {})
    {
        vsim::ModuleOptions options;
        options.tcpPort = 0;
        options.faults = std::move(faults);
        module = std::make_unique<vsim::Module>(options);
        std::string error;
        ASSERT_TRUE(module->start(&error)) << error;
        connection.reset(CreateTargetConnection(QString::fromStdString(module->portPath())));
        ASSERT_NE(connection, nullptr) << module->portPath();
    }

    std::unique_ptr<vsim::Module> module;
    std::unique_ptr<TargetConnection> connection;
};

TEST_F(ServerModule, ListensOnLoopbackOnly)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // rfind with position 0 is a starts-with test on the address.
    EXPECT_EQ(module->portPath().rfind("127.0.0.1:", 0), 0u) << module->portPath();
}

TEST_F(ServerModule, AnswersRegisterReadsAndAcknowledgesWrites)
{
    ASSERT_NO_FATAL_FAILURE(start());
    unsigned int id = 0;
    ASSERT_EQ(connection->read32(vsim::CHIP_ID_REG, id, 2000), TARGET_OK);
    EXPECT_EQ(id, 0x88090001u);
    ASSERT_EQ(connection->write32(PSRAM, 0xA5A5F00D, 2000), TARGET_OK);
    unsigned short half = 0;
    // The halfword at +2 of the little-endian word 0xA5A5F00D is its upper half, 0xA5A5.
    ASSERT_EQ(connection->read16(PSRAM + 2, half, 2000), TARGET_OK);
    EXPECT_EQ(half, 0xA5A5);
}

TEST_F(ServerModule, LargeBlocksGoBothWaysWholeAndReadsComeBackInPieces)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const Bytes data = vtest::PatternBytes(PSRAM, 200000);
    ASSERT_EQ(connection->writeBlock(PSRAM, const_cast<unsigned char*>(data.data()), unsigned(data.size()), 2000),
              TARGET_OK);
    // Clears the logs so that only the frames of the read below are counted.
    module->clearWireLogs();
    Bytes back(data.size());
    ASSERT_EQ(connection->readBlock(PSRAM, back.data(), unsigned(back.size()), 2000), TARGET_OK);
    EXPECT_TRUE(back == data);
    // More than one read-data frame means the server split the 200000-byte answer.
    EXPECT_GT(ReadDataFrames(module->wireSent()), 1);
}

TEST_F(ServerModule, AReadOfNothingThatIsBackedTimesOut)
{
    ASSERT_NO_FATAL_FAILURE(start());
    unsigned int value = 0;
    // A short 200 ms budget: an address with nothing behind it gets no answer at all.
    EXPECT_EQ(connection->read32(0x30000000, value, 200), TARGET_ERR_TIMEOUT);
    EXPECT_EQ(connection->read32(vsim::CHIP_ID_REG + 2, value, 200), TARGET_ERR_TIMEOUT) << "misaligned";
    // After two unanswered requests, the server still answers a good one.
    EXPECT_EQ(connection->read32(vsim::CHIP_ID_REG, value, 2000), TARGET_OK) << "still serving";
}

// The monitor entry waits for the chip's event: it comes only while events are on.
TEST_F(ServerModule, EventsReachTheHostOnlyWhileSwitchedOn)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // A reference dynamic_cast throws if the factory built a different connection type for this
    // address.
    auto& server = dynamic_cast<DazivuziConnection&>(*connection);
    ASSERT_EQ(server.enableEvents(false), TARGET_OK);
    ChipInfo chip(connection.get());
    // The module still reaches HostMonitor; only the event that the entry waits for is held back,
    // so the call times out.
    EXPECT_EQ(chip.hostPrepareRamRun(false, false), TARGET_ERR_TIMEOUT);
    EXPECT_EQ(module->state(), vsim::ModuleState::HostMonitor);

    ASSERT_EQ(server.enableEvents(true), TARGET_OK);
    EXPECT_EQ(chip.hostPrepareRamRun(false, false), TARGET_OK);
}

TEST_F(ServerModule, ALateAnswerTimesTheRequestOutAndTheNextOneStillGetsItsOwn)
{
    ASSERT_NO_FATAL_FAILURE(start({"late:ms=400"}));
    // With late set from the start, the first acknowledgement comes about 400 ms late, which still
    // fits in 2000 ms.
    ASSERT_EQ(connection->write32(PSRAM, 0x11111111, 2000), TARGET_OK) << "its acknowledgement was the late frame";
    ASSERT_EQ(connection->write32(PSRAM + 4, 0x22222222, 2000), TARGET_OK);
    module->addFault("late:ms=400");
    unsigned int value = 0;
    // The read's answer comes after its 100 ms budget has run out; the next read must get
    // 0x22222222, not 0x11111111 from this late answer.
    EXPECT_EQ(connection->read32(PSRAM, value, 100), TARGET_ERR_TIMEOUT);
    ASSERT_EQ(connection->read32(PSRAM + 4, value, 2000), TARGET_OK);
    EXPECT_EQ(value, 0x22222222u);
}

TEST_F(ServerModule, ANewHostTakesOverTheServer)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::unique_ptr<TargetConnection> second(CreateTargetConnection(QString::fromStdString(module->portPath())));
    ASSERT_NE(second, nullptr);
    unsigned int id = 0;
    ASSERT_EQ(second->read32(vsim::CHIP_ID_REG, id, 2000), TARGET_OK);
    EXPECT_EQ(id, 0x88090001u);
    // The first host was let go: its request fails at once, long before its time-out.
    EXPECT_EQ(connection->read32(vsim::CHIP_ID_REG, id, 60000), TARGET_ERR_IO);
    EXPECT_FALSE(connection->linkLostReason().isEmpty());
}

TEST_F(ServerModule, AnUnpluggedServerClosesTheConnectionAndTheRequestFailsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // after-bytes=0 unplugs at the first byte of traffic.
    module->addFault("unplug:after-bytes=0");
    unsigned int id = 0;
    EXPECT_EQ(connection->read32(vsim::CHIP_ID_REG, id, 60000), TARGET_ERR_IO);
    EXPECT_EQ(module->state(), vsim::ModuleState::Unplugged);
    // The factory returns null when nothing is listening at the address any more.
    EXPECT_EQ(CreateTargetConnection(QString::fromStdString(module->portPath())), nullptr);
}

} // namespace
