// DebugHostDevice over a real pseudo-terminal, the test writing the target's bytes.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "link/debug_host_device.h"
#include "link/frame.h"
#include "link/target_error.h"
#include "tests/support/pty_pair.h"

namespace {

using vtest::Bytes;
using vtest::PtyPair;

// Joins several byte runs into one write, to send frames and noise together.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

const Bytes response5A = {0xAD, 0x00, 0x03, 0xFF, 0x80, 0x5A, 0x25};
const Bytes eventCafe = {0xAD, 0x00, 0x06, 0xFF, 0x00, 0xFE, 0xCA, 0x00, 0x00, 0xCB};
// Carries 0x11, 0x13 and 0x5C, and 0x11 as its checksum.
const Bytes awkward = {0xAD, 0x00, 0x04, 0xFF, 0x11, 0x13, 0x5C, 0x11};

class DebugHostDeviceTest : public testing::Test {
protected:
    // Opens the device on the pty's slave side; the test plays the target on the master side.
    void SetUp() override { ASSERT_EQ(device.open(QString::fromStdString(pty.slavePath())), TARGET_OK); }

    PtyPair pty;
    DebugHostDevice device;
};

// Values a device reports before any open.
TEST(DebugHostDevice, Limits)
{
    DebugHostDevice device;
    EXPECT_EQ(device.connectionMode(), unsigned(CONNECTION_DEBUGHOST));
    EXPECT_EQ(device.defaultTimeout(), 500u);
    EXPECT_EQ(device.maxWriteBlockSize(), 32768u);
    EXPECT_EQ(device.maxReadBlockSize(), 0u);
    EXPECT_EQ(device.maxReadBatchSize(), 512u);
    EXPECT_EQ(device.acquireRid(), 0x80);
}

// Without open, both directions fail with TARGET_ERR_NO_DEVICE.
TEST(DebugHostDevice, ClosedDevice)
{
    DebugHostDevice device;
    std::vector<unsigned char> frame;
    EXPECT_EQ(device.sendPacket(response5A, 100), TARGET_ERR_NO_DEVICE);
    EXPECT_EQ(device.receivePacket(frame, 100), TARGET_ERR_NO_DEVICE);
}

// On an XON/XOFF line each of 0x11, 0x13 and 0x5C goes out as 0x5C and a second byte, so the
// 8-byte frame becomes 12; with no flow control it goes out unchanged.
TEST_F(DebugHostDeviceTest, SendEscapesOnlyOnXonXoffLines)
{
    struct Case {
        int flow;
        Bytes wire;
    };
    const Case cases[] = {
        {FLOW_XONXOFF, {0xAD, 0x00, 0x04, 0xFF, 0x5C, 0xEE, 0x5C, 0xEC, 0x5C, 0xA3, 0x5C, 0xEE}},
        {FLOW_NONE, awkward},
    };
    for (const Case& c : cases) {
        // One device serves both cases, so the flow mode is set before each send.
        ASSERT_TRUE(device.setFlowCtrl(c.flow));
        EXPECT_EQ(device.sendPacket(awkward, DEFAULT_TIMEOUT), TARGET_OK);
        EXPECT_EQ(pty.readSome(64, 1000), c.wire) << "flow control " << c.flow;
    }
}

// How the target's bytes arrive, and the frames the device makes of them.
TEST_F(DebugHostDeviceTest, ReceiveReassemblesFrames)
{
    struct Case {
        const char* name;
        std::vector<Bytes> writes; // separate writes, a short gap between them
        std::vector<Bytes> frames;
    };
    const Case cases[] = {
        {"whole frame", {response5A}, {response5A}},
        {"split over three writes", {{0xAD}, {0x00, 0x03, 0xFF}, {0x80, 0x5A, 0x25}}, {response5A}},
        {"two frames in one write", {concat({eventCafe, response5A})}, {eventCafe, response5A}},
        {"noise before and between frames", {concat({{0x00, 0x42}, eventCafe, {0x17, 0x99}, response5A})},
         {eventCafe, response5A}},
        {"escaped bytes", {{0xAD, 0x00, 0x04, 0xFF, 0x5C, 0xEE, 0x5C, 0xEC, 0x5C, 0xA3, 0x5C, 0xEE}}, {awkward}},
        {"escape split from its byte", {{0xAD, 0x00, 0x04, 0xFF, 0x5C}, {0xEE, 0x5C, 0xEC, 0x5C, 0xA3, 0x5C, 0xEE}},
         {awkward}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the pieces 5 ms apart while the main thread receives, so frames split across
        // writes really arrive in parts.
        std::thread target([&] {
            for (const Bytes& bytes : c.writes) {
                EXPECT_TRUE(pty.write(bytes));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        for (const Bytes& expected : c.frames) {
            std::vector<unsigned char> frame;
            EXPECT_EQ(device.receivePacket(frame, 2000), TARGET_OK);
            EXPECT_EQ(frame, expected);
        }
        // Joined before the next case so its writes cannot mix with the next case's.
        target.join();
    }
}

TEST_F(DebugHostDeviceTest, ReceiveTimesOut)
{
    std::vector<unsigned char> frame;
    EXPECT_EQ(device.receivePacket(frame, 30), TARGET_ERR_TIMEOUT);
    // Half a frame is not a frame either.
    ASSERT_TRUE(pty.write({0xAD, 0x00, 0x03}));
    EXPECT_EQ(device.receivePacket(frame, 30), TARGET_ERR_TIMEOUT);
    // The default is the device's own, not 0xFFFFFFF0 milliseconds.
    EXPECT_EQ(device.receivePacket(frame, DEFAULT_TIMEOUT), TARGET_ERR_TIMEOUT);
}

// With the master closed, both calls fail with TARGET_ERR_IO at once instead of waiting out 60
// seconds.
TEST_F(DebugHostDeviceTest, TargetGone)
{
    pty.closeMaster();
    std::vector<unsigned char> frame;
    EXPECT_EQ(device.receivePacket(frame, 60000), TARGET_ERR_IO);
    EXPECT_EQ(device.sendPacket(response5A, 60000), TARGET_ERR_IO);
}

// Without flow control 0x5C is not an escape, so the frame arrives byte for byte.
TEST_F(DebugHostDeviceTest, PlainLineTakesEscapeBytesAsData)
{
    ASSERT_TRUE(device.setFlowCtrl(FLOW_NONE));
    ASSERT_TRUE(pty.write(awkward));
    std::vector<unsigned char> frame;
    EXPECT_EQ(device.receivePacket(frame, 2000), TARGET_OK);
    EXPECT_EQ(frame, awkward);
}

// The four buffered bytes would otherwise be taken as the start of the next frame; reopen drops
// them, so response5A is received whole.
TEST_F(DebugHostDeviceTest, ReopenStartsClean)
{
    ASSERT_TRUE(pty.write({0xAD, 0x00, 0x03, 0xFF})); // a partial frame
    std::vector<unsigned char> frame;
    EXPECT_EQ(device.receivePacket(frame, 30), TARGET_ERR_TIMEOUT);
    EXPECT_EQ(device.reopen(DEFAULT_TIMEOUT, DEFAULT_TIMEOUT), TARGET_OK);
    ASSERT_TRUE(pty.write(response5A));
    EXPECT_EQ(device.receivePacket(frame, 2000), TARGET_OK);
    EXPECT_EQ(frame, response5A);
}

// The 20 ms sleep lets the receiver block first; close() from another thread must end that wait
// with TARGET_ERR_NO_DEVICE.
TEST_F(DebugHostDeviceTest, CloseWakesAReceive)
{
    int result = 0;
    std::thread receiver([&] {
        std::vector<unsigned char> frame;
        result = device.receivePacket(frame, 60000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    device.close();
    receiver.join();
    EXPECT_EQ(result, TARGET_ERR_NO_DEVICE);
}

} // namespace
