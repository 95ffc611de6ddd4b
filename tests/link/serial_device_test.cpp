// SerialDevice over real pseudo-terminals: the test holds the master side.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "link/frame.h"
#include "link/serial_device.h"
#include "link/target_error.h"
#include "tests/support/pty_pair.h"

namespace {

using vtest::Bytes;
using vtest::PtyPair;

QString slaveOf(const PtyPair& pty)
{
    return QString::fromStdString(pty.slavePath());
}

// Gives the other thread time to reach its wait. The tests that use it come out
// the same when it has not: a port closed before an operation fails it as well.
void pauseBriefly()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

class SerialDeviceTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(device.open(slaveOf(pty)), TARGET_OK); }

    PtyPair pty;
    SerialDevice device;
};

TEST_F(SerialDeviceTest, BytesPassBothWays)
{
    const Bytes out = {0x01, 0x11, 0x13, 0x5C, 0xFF};
    EXPECT_EQ(device.write(out.data(), 5, 500), 5);
    EXPECT_EQ(pty.readSome(16, 1000), out);

    ASSERT_TRUE(pty.write({0xAD, 0x00, 0x42}));
    unsigned char in[3] = {};
    EXPECT_EQ(device.read(in, 3, 1000), 3);
    EXPECT_EQ(Bytes(in, in + 3), (Bytes{0xAD, 0x00, 0x42}));
}

// A read takes more than it asked for when more is there; the rest comes with
// the next reads, in order, as if it had stayed in the port, and a purge (a new
// line speed) drops it as it drops the port's own input.
TEST_F(SerialDeviceTest, InputTakenAheadComesNextAndGoesWithAPurge)
{
    ASSERT_TRUE(pty.write({1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(pty.waitForSlaveInput(6));
    unsigned char in[4] = {};
    ASSERT_EQ(device.read(in, 2, 1000), 2);
    EXPECT_EQ(Bytes(in, in + 2), (Bytes{1, 2}));
    ASSERT_TRUE(pty.write({7}));
    ASSERT_EQ(device.read(in, 4, 1000), 4);
    EXPECT_EQ(Bytes(in, in + 4), (Bytes{3, 4, 5, 6}));
    ASSERT_EQ(device.read(in, 1, 1000), 1);
    EXPECT_EQ(in[0], 7);

    ASSERT_TRUE(pty.write({8, 9, 10}));
    ASSERT_TRUE(pty.waitForSlaveInput(3));
    ASSERT_EQ(device.read(in, 1, 1000), 1);
    ASSERT_TRUE(device.setBaudRate(115200));
    EXPECT_EQ(device.read(in, 2, 1000), 0);
}

TEST_F(SerialDeviceTest, OpenWhileOpenKeepsThePort)
{
    PtyPair other;
    EXPECT_EQ(device.open(slaveOf(other)), TARGET_OK);
    EXPECT_EQ(device.portName(), slaveOf(pty));
    EXPECT_EQ(device.write("x", 1, 500), 1);
    EXPECT_EQ(pty.readSome(4, 1000), Bytes{'x'});
}

TEST_F(SerialDeviceTest, SecondOpenOfThePortFails)
{
    SerialDevice second;
    EXPECT_EQ(second.open(slaveOf(pty)), TARGET_ERR_IO);
    EXPECT_FALSE(second.ready());
    EXPECT_EQ(second.errorString(), QStringLiteral("Device or resource busy"));

    // Any other program (root included) is kept out by the lock as well.
    const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) { // as root, the exclusive mode of the terminal does not stop open()
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }

    device.close();
    EXPECT_EQ(second.open(slaveOf(pty)), TARGET_OK);
    EXPECT_EQ(second.errorString(), QString());
}

// The operator reads why a port does not open in the system's words.
TEST(SerialDevice, OpenFailuresSayWhy)
{
    const struct {
        QString name;
        const char* why; // the text starts with this; the directories follow a COM name's
        bool whole;
    } cases[] = {
        {QStringLiteral("/dev/no-such-port"), "No such file or directory", true},
        {QStringLiteral("COM999"), "No such file or directory: COM999 is no entry of the VOSSEL_PORT_DIRS directories (",
         false},
        {QStringLiteral("/dev/null"), "Not a serial port", true},
    };
    for (const auto& c : cases) {
        SerialDevice device;
        EXPECT_EQ(device.open(c.name), TARGET_ERR_IO) << qPrintable(c.name);
        const QString why = device.errorString();
        EXPECT_TRUE(c.whole ? why == QLatin1String(c.why) : why.startsWith(QLatin1String(c.why))) << qPrintable(why);
    }
}

TEST(SerialDevice, ClosedPort)
{
    SerialDevice device;
    char byte = 0;
    EXPECT_FALSE(device.ready());
    EXPECT_EQ(device.read(&byte, 0, 10), 0);
    EXPECT_EQ(device.write(&byte, 0, 10), 0);
    EXPECT_EQ(device.read(&byte, 1, 10), TARGET_ERR_NO_DEVICE);
    EXPECT_EQ(device.write(&byte, 1, 10), TARGET_ERR_NO_DEVICE);
    EXPECT_EQ(device.flush(), TARGET_OK);
    device.comBreak();
    EXPECT_EQ(device.close(), TARGET_OK);
    EXPECT_EQ(device.reopen(), TARGET_ERR_IO); // no name to reopen
}

TEST(SerialDevice, Defaults)
{
    SerialDevice device;
    EXPECT_EQ(device.getBaudRate(), 921600);
    EXPECT_EQ(device.getFlowCtrl(), FLOW_XONXOFF);
    EXPECT_EQ(device.getDefaultReadTimeout(), 500u);
    EXPECT_EQ(device.getDefaultWriteTimeout(), 500u);
}

// The driver time-out rules: size reached, 50 ms after the last byte, 10 ms per
// byte plus 50 ms, or the caller's time-out when that comes first.
TEST_F(SerialDeviceTest, ReadTimeouts)
{
    struct Case {
        const char* name;
        Bytes waiting;
        unsigned int size;
        unsigned int timeoutMs;
        int result;
    };
    const Case cases[] = {
        {"all bytes there", {1, 2, 3, 4}, 4, 60000, 4},
        {"silent line, line time-out first", {}, 1, 5000, 0},
        {"silent line, caller time-out first", {}, 100, 20, TARGET_ERR_TIMEOUT},
        {"some bytes, gap after the last", {1, 2, 3}, 100, 60000, 3},
        {"some bytes, caller time-out first keeps them", {1, 2, 3}, 100, 20, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.waiting.empty()) {
            ASSERT_TRUE(pty.write(c.waiting));
            ASSERT_TRUE(pty.waitForSlaveInput(c.waiting.size())); // already there when the read starts
        }
        Bytes in(c.size);
        EXPECT_EQ(device.read(in.data(), c.size, c.timeoutMs), c.result);
        if (c.result > 0) {
            EXPECT_EQ(Bytes(in.begin(), in.begin() + c.result), c.waiting);
        }
    }
}

TEST_F(SerialDeviceTest, CloseWakesAPendingRead)
{
    int result = 0;
    std::thread reader([&] {
        unsigned char in[64];
        result = device.read(in, sizeof in, 60000);
    });
    pauseBriefly();
    EXPECT_EQ(device.close(), TARGET_OK);
    reader.join();
    EXPECT_EQ(result, TARGET_ERR_NO_DEVICE);
    EXPECT_FALSE(device.ready());
}

// The target's XOFF holds our output back until its XON, and close() does not
// wait behind a held write.
TEST_F(SerialDeviceTest, XoffFromTheTargetHoldsWrites)
{
    ASSERT_TRUE(pty.stopSlaveOutput(FRAME_XOFF));
    EXPECT_EQ(device.write("abc", 3, 30), TARGET_ERR_TIMEOUT);
    ASSERT_TRUE(pty.write({FRAME_XON}));
    EXPECT_EQ(device.write("abc", 3, 1000), 3);
    EXPECT_EQ(pty.readSome(16, 1000), (Bytes{'a', 'b', 'c'}));

    ASSERT_TRUE(pty.stopSlaveOutput(FRAME_XOFF));
    int result = 0;
    std::thread writer([&] { result = device.write("def", 3, 60000); });
    pauseBriefly();
    device.close();
    writer.join();
    EXPECT_EQ(result, TARGET_ERR_NO_DEVICE);
}

// Output that the target holds back neither makes flush wait past its
// time-out nor makes close wait for it.
TEST_F(SerialDeviceTest, FlushAndCloseDoNotWaitForHeldOutput)
{
    ASSERT_TRUE(pty.stopSlaveOutput(FRAME_XOFF));
    EXPECT_EQ(device.write("abc", 3, 30), TARGET_ERR_TIMEOUT);
    // Far past the flush's own 50 ms, far short of the seconds that a line holding
    // output back would keep either of them.
    constexpr auto bound = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    const int flushed = device.flush(50);
    EXPECT_TRUE(flushed == TARGET_OK || flushed == TARGET_ERR_TIMEOUT) << flushed;
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_EQ(device.close(), TARGET_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - closing, bound);
    EXPECT_EQ(device.flush(), TARGET_OK) << "nothing is left to send on a closed port";
}

// A frame is all or nothing on the wire: after a write cut short by its
// time-out, no later write may follow the cut frame until the port is reopened.
TEST_F(SerialDeviceTest, WriteCutShortByItsTimeOutBlocksLaterWritesUntilReopened)
{
    ASSERT_TRUE(device.setFlowCtrl(FLOW_NONE));
    const std::vector<unsigned char> frame(1 << 20, 0x42); // more than the line takes while nobody reads
    EXPECT_EQ(device.write(frame.data(), static_cast<unsigned int>(frame.size()), 200), TARGET_ERR_TIMEOUT);
    EXPECT_EQ(device.write("abc", 3, 1000), TARGET_ERR_IO);
    Bytes wire;
    for (Bytes part; !(part = pty.readSome(1 << 16, 200)).empty();)
        wire.insert(wire.end(), part.begin(), part.end());
    EXPECT_FALSE(wire.empty());
    EXPECT_LT(wire.size(), frame.size());
    EXPECT_EQ(std::count(wire.begin(), wire.end(), 0x42), static_cast<std::ptrdiff_t>(wire.size()))
        << "nothing but the cut frame reached the line";

    ASSERT_EQ(device.reopen(), TARGET_OK);
    EXPECT_EQ(device.write("q", 1, 1000), 1);
    EXPECT_EQ(pty.readSome(4, 1000), Bytes{'q'});
}

// Hardware flow control holds RTS up: the line discipline's RTS/CTS
// handshaking, which drops RTS when our input fills, stays off.
TEST_F(SerialDeviceTest, HardwareFlowControlLeavesRtsCtsHandshakingOff)
{
    const int watcher = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(watcher, 0);
    ASSERT_TRUE(device.setFlowCtrl(FLOW_HARDWARE));
    termios tio{};
    ASSERT_EQ(::tcgetattr(watcher, &tio), 0);
    ::close(watcher);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(device.write("abc", 3, 1000), 3);
    EXPECT_EQ(pty.readSome(16, 1000), (Bytes{'a', 'b', 'c'}));
}

TEST_F(SerialDeviceTest, WithoutFlowControlXoffIsData)
{
    ASSERT_TRUE(device.setFlowCtrl(FLOW_NONE));
    ASSERT_TRUE(pty.write({FRAME_XOFF, FRAME_XON}));
    unsigned char in[2] = {};
    EXPECT_EQ(device.read(in, 2, 1000), 2);
    EXPECT_EQ(Bytes(in, in + 2), (Bytes{FRAME_XOFF, FRAME_XON}));
    EXPECT_EQ(device.write("abc", 3, 1000), 3);
}

TEST_F(SerialDeviceTest, TargetGoneFailsReadsAndWrites)
{
    pty.closeMaster();
    unsigned char in[8];
    EXPECT_EQ(device.read(in, sizeof in, 60000), TARGET_ERR_IO);
    EXPECT_EQ(device.write("abc", 3, 60000), TARGET_ERR_IO);
}

TEST_F(SerialDeviceTest, LineSettings)
{
    EXPECT_TRUE(device.setBaudRate(921600)); // unchanged
    EXPECT_TRUE(device.setBaudRate(115200));
    EXPECT_TRUE(device.ready());
    EXPECT_FALSE(device.setBaudRate(12345)); // no such line speed: the port closes
    EXPECT_FALSE(device.ready());
    EXPECT_EQ(device.getBaudRate(), 12345);

    SerialDevice closed;
    EXPECT_TRUE(closed.setBaudRate(115200));
    EXPECT_TRUE(closed.setFlowCtrl(FLOW_HARDWARE));
    EXPECT_EQ(closed.open(slaveOf(pty)), TARGET_OK);
    EXPECT_EQ(closed.getBaudRate(), 115200);
    EXPECT_EQ(closed.getFlowCtrl(), FLOW_HARDWARE);
}

TEST_F(SerialDeviceTest, ReopenKeepsNameAndSettings)
{
    ASSERT_TRUE(device.setFlowCtrl(FLOW_NONE));
    EXPECT_EQ(device.reopen(), TARGET_OK);
    EXPECT_TRUE(device.ready());
    EXPECT_EQ(device.getFlowCtrl(), FLOW_NONE);
    EXPECT_EQ(device.write("q", 1, 500), 1);
    EXPECT_EQ(pty.readSome(4, 1000), Bytes{'q'});
}

// A break lasts half a second; a close in the middle of it ends it. Whether the
// close comes during the break or before it, the break is over well before its
// half second has passed.
TEST_F(SerialDeviceTest, CloseCutsABreakShort)
{
    constexpr auto breakTime = std::chrono::milliseconds(500);
    std::chrono::steady_clock::duration lasted{};
    std::thread breaker([&] {
        const auto start = std::chrono::steady_clock::now();
        device.comBreak();
        lasted = std::chrono::steady_clock::now() - start;
    });
    pauseBriefly();
    device.close();
    breaker.join();
    EXPECT_LT(lasted, breakTime);
    EXPECT_EQ(device.flush(), TARGET_OK);
}

TEST_F(SerialDeviceTest, PurgeOnOpenDropsStaleInput)
{
    device.close();
    ASSERT_TRUE(pty.write({1, 2, 3}));
    ASSERT_EQ(device.open(slaveOf(pty)), TARGET_OK);
    unsigned char in[3];
    EXPECT_EQ(device.read(in, 3, 1000), 0);
}

} // namespace
