// Port names to connections: serial names and device paths, USB names, host:port
// servers, and everything that must give no connection at all.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <ostream>
#include <unistd.h>

#include "link/target_connection_factory.h"
#include "link/target_connection_wrapper.h"
#include "link/target_device.h"
#include "link/target_error.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scoped_state.h"
#include "tests/support/tcp_peer.h"

namespace {

using vtest::Bytes;
using vtest::TcpPeer;

// The kind of connection a name case expects, checked through the connection's mode.
enum class Opens { Nothing, Serial, Server };

struct NameCase {
    const char* label;
    const char* name; // {pty}: the terminal's path, {port}: the listening server's port
    Opens opens;
};

// Lets gtest print a case as its quoted name pattern in failure messages.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << '"' << c.name << '"';
}

// A terminal published as COM12 in a port directory, and a listening server.
class PortNames : public testing::TestWithParam<NameCase> {
protected:
    // COM12 is a link to the fixture's terminal, and the fixture's directory is the only port
    // directory.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(::symlink(pty.slavePath().c_str(), dir.filePath("COM12").toLocal8Bit().constData()), 0);
        portDirs.emplace("VOSSEL_PORT_DIRS", dir.path().toLocal8Bit());
    }

    // Also replaces {refusing} with the port of a port that refuses connections.
    QString expand(const char* pattern) const
    {
        QString name = QString::fromUtf8(pattern);
        name.replace("{pty}", QString::fromStdString(pty.slavePath()));
        name.replace("{port}", QString::number(server.port()));
        name.replace("{refusing}", QString::number(refusing.port()));
        return name;
    }

    QTemporaryDir dir;
    vtest::PtyPair pty;
    TcpPeer server;
    vtest::RefusingTcpPort refusing;
    std::optional<vtest::ScopedEnv> portDirs;
};

TEST_P(PortNames, OpenTheKindOfConnectionTheNameSays)
{
    const NameCase& c = GetParam();
    // The reason starts out non-empty, so the check below shows that a successful open clears it.
    QString why = QStringLiteral("left from before");
    std::unique_ptr<TargetConnection> connection(CreateTargetConnection(expand(c.name), &why));
    EXPECT_EQ(why.isEmpty(), connection != nullptr) << "a reason exactly when nothing opened: " << qPrintable(why);
    switch (c.opens) {
    case Opens::Nothing:
        EXPECT_EQ(connection, nullptr);
        break;
    case Opens::Serial:
        ASSERT_NE(connection, nullptr);
        EXPECT_EQ(connection->connectionMode(), unsigned(CONNECTION_DEBUGHOST));
        break;
    case Opens::Server:
        ASSERT_NE(connection, nullptr);
        EXPECT_EQ(connection->connectionMode(), unsigned(CONNECTION_TCPHOST | CONNECTION_DEBUGHOST));
        // Opening a server connection sends this frame first, before any request.
        ASSERT_TRUE(server.accept());
        EXPECT_EQ(server.nextFrame(), (Bytes{0xBB, 0x00, 0x01, 0xC0, 0x01})) << "events are switched on";
        break;
    }
}

const NameCase nameCases[] = {
    {"PortDirectoryName", "COM12", Opens::Serial},
    {"DevicePath", "{pty}", Opens::Serial},
    {"MissingComPort", "COM13", Opens::Nothing},
    {"MissingDevicePath", "/dev/vossel-no-such-port", Opens::Nothing},
    {"ComInsideAServerName", "MYCOM:{port}", Opens::Nothing},
    {"ServerByAddress", "127.0.0.1:{port}", Opens::Server},
    {"ServerByHostName", "localhost:{port}", Opens::Server},
    {"ServerNotListening", "127.0.0.1:{refusing}", Opens::Nothing},
    {"ServerWithoutPort", "server1:", Opens::Nothing},
    {"ServerWithoutHost", ":{port}", Opens::Nothing},
    {"PortNotAllDigits", "server1:50x0", Opens::Nothing},
    {"PortBeyond16Bits", "127.0.0.1:7{port}0", Opens::Nothing},
    {"TwoColons", "a:127.0.0.1:{port}", Opens::Nothing},
    {"UsbName", "USB-1-2", Opens::Nothing}, // no module on this machine's buses
    {"UsbNameWithInterface", "USB-1-2.3:1.0", Opens::Nothing},
    {"LowerCaseUsbName", "usb-1-2", Opens::Nothing},
    {"Empty", "", Opens::Nothing},
    {"PlainWord", "server1", Opens::Nothing},
};

// The same reason string is passed each time, and every failing call overwrites it: an exact
// system text for a missing device, a text containing "refused" for a port that does not listen,
// and a "not a port name" prefix for a word with no colon.
TEST(PortNameErrors, SayWhyInTheSystemsWords)
{
    QString why;
    EXPECT_EQ(CreateTargetConnection(QStringLiteral("/dev/vossel-no-such-port"), &why), nullptr);
    EXPECT_EQ(why, QStringLiteral("No such file or directory"));
    const vtest::RefusingTcpPort refusing;
    EXPECT_EQ(CreateTargetConnection(refusing.name(), &why), nullptr);
    EXPECT_TRUE(why.contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << qPrintable(why);
    EXPECT_EQ(CreateTargetConnection(QStringLiteral("server1"), &why), nullptr);
    EXPECT_TRUE(why.startsWith(QStringLiteral("not a port name"))) << qPrintable(why);
}

INSTANTIATE_TEST_SUITE_P(Factory, PortNames, testing::ValuesIn(nameCases),
                         [](const testing::TestParamInfo<NameCase>& info) { return info.param.label; });

// Without an opened connection, read32 fails with TARGET_ERR_NO_DEVICE, the mode is 0, and
// comBreak and clearEvents return without effect.
TEST(Wrapper, ForwardsToTheConnectionItOpenedAndFailsWithoutOne)
{
    TcpPeer server;
    TargetConnectionWrapper wrapper;
    unsigned int value = 0;
    EXPECT_EQ(wrapper.read32(0, value, 10), TARGET_ERR_NO_DEVICE);
    EXPECT_EQ(wrapper.connectionMode(), 0u);
    wrapper.comBreak();
    wrapper.clearEvents();

    ASSERT_TRUE(wrapper.openDevice(server.name()));
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(server.nextFrame().size(), 5u); // events on
    // The scripted peer takes the read request and sends its reply. The reply's last four bytes,
    // 04 03 02 01, must come back as 0x01020304.
    vtest::ScriptedServer script(server, [](TcpPeer& p) {
        p.nextFrame();
        p.send({0xBB, 0x00, 0x08, 0x7F, 0x00, 0x01, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01});
    });
    EXPECT_EQ(wrapper.read32(0x100, value, 2000), TARGET_OK);
    EXPECT_EQ(value, 0x01020304u);
    EXPECT_EQ(wrapper.connectionMode(), unsigned(CONNECTION_TCPHOST | CONNECTION_DEBUGHOST));
    // Joined only after the checks, so the peer's thread outlives the read it answers.
    script.join();

    // A failed open still drops the connection that was open before it, so the wrapper is left
    // with none.
    EXPECT_FALSE(wrapper.openDevice("server1:"));
    EXPECT_TRUE(server.clientClosed()) << "the old connection is gone";
    EXPECT_EQ(wrapper.read32(0x100, value, 10), TARGET_ERR_NO_DEVICE);
    EXPECT_EQ(wrapper.connectionMode(), 0u);
}

} // namespace
