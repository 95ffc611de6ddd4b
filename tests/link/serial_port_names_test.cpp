// Port names: device paths, and entries of the VOSSEL_PORT_DIRS directories
// that link to terminals (COM7 -> /dev/pts/N).

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <optional>
#include <unistd.h>

#include "link/serial_device.h"
#include "link/target_error.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scoped_state.h"

namespace {

using vtest::Bytes;
using vtest::PtyPair;

// Two temporary port directories, searched first then second. The first holds COM1, COM2 and COM10
// as links to their own terminals, COM3 as a plain file and COM4 as a link to nothing. The second
// holds a COM2 of its own and COM7.
class PortDirectories : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(first.isValid() && second.isValid());
        for (const char* name : {"COM1", "COM2", "COM10"})
            link(first, name, ptys[name].slavePath());
        link(second, "COM2", ptys["shadowed"].slavePath()); // the first directory wins
        link(second, "COM7", ptys["COM7"].slavePath());
        link(first, "COM4", first.filePath("nothing").toStdString()); // dangling
        QFile plain(first.filePath("COM3"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        // The directories go into VOSSEL_PORT_DIRS joined by ':' in search order, and only after
        // every entry exists.
        portDirs.emplace("VOSSEL_PORT_DIRS", (first.path() + ":" + second.path()).toLocal8Bit());
    }

    static void link(const QTemporaryDir& dir, const char* name, const std::string& target)
    {
        ASSERT_EQ(::symlink(target.c_str(), dir.filePath(name).toLocal8Bit().constData()), 0);
    }

    // Drops every scanned name that does not begin with COM, so the comparisons see only the
    // port-directory entries.
    static QStringList comNames(const QStringList& names)
    {
        return names.filter(QRegularExpression("^COM"));
    }

    QTemporaryDir first;
    QTemporaryDir second;
    // operator[] creates a terminal pair on first use, so each key, "shadowed" included, gets a
    // terminal of its own.
    std::map<std::string, PtyPair> ptys;
    std::optional<vtest::ScopedEnv> portDirs;
};

// A name counts as reached only when a byte written through it comes out at the terminal its case
// names. COM2 must reach the first directory's terminal, not the one behind the second's COM2.
TEST_F(PortDirectories, OpenByName)
{
    struct Case {
        const char* name;
        const char* reachedPty; // nullptr: the open fails
    };
    const Case cases[] = {
        {"COM1", "COM1"},
        {"COM10", "COM10"},
        {"COM2", "COM2"},
        {"COM7", "COM7"},
        {"com7", nullptr},      // names are case-sensitive
        {"COM3", nullptr},      // a plain file, not a link
        {"COM4", nullptr},      // a link to nothing
        {"COM99", nullptr},     // no such entry
        {"", nullptr},
        {"/dev/null", nullptr}, // a device, but not a terminal
        {"/dev/no-such-tty", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialDevice device;
        if (!c.reachedPty) {
            EXPECT_EQ(device.open(c.name), TARGET_ERR_IO);
            EXPECT_FALSE(device.ready());
            continue;
        }
        ASSERT_EQ(device.open(c.name), TARGET_OK);
        // The port keeps the name it was opened by, not the terminal path the link resolves to.
        EXPECT_EQ(device.portName(), c.name);
        EXPECT_EQ(device.write("n", 1, 500), 1);
        EXPECT_EQ(ptys[c.reachedPty].readSome(4, 1000), Bytes{'n'});
    }
}

// The lock is taken on the terminal the link leads to, so the same terminal opened by its own path
// is refused.
TEST_F(PortDirectories, NameAndDevicePathShareTheExclusiveOpen)
{
    SerialDevice byName;
    SerialDevice byPath;
    ASSERT_EQ(byName.open("COM7"), TARGET_OK);
    EXPECT_EQ(byPath.open(QString::fromStdString(ptys["COM7"].slavePath())), TARGET_ERR_IO);
}

// The order is natural, not lexical: COM10 comes after COM7. COM3 and COM4 never appear, and COM2
// appears once though both directories hold it. The skip list is case-sensitive, so "com10" leaves
// COM10 in. A scan without a skip list gives the same result as an empty one.
TEST_F(PortDirectories, ScanInNaturalOrderHonouringTheSkipList)
{
    struct Case {
        QStringList skip;
        QStringList expected;
    };
    const Case cases[] = {
        {{}, {"COM1", "COM2", "COM7", "COM10"}},
        {{"COM2", "com10"}, {"COM1", "COM7", "COM10"}},
        {{"COM1", "COM2", "COM7", "COM10"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skip.join(",").toStdString());
        EXPECT_EQ(comNames(SerialDeviceScan(c.skip)), c.expected);
    }
    EXPECT_EQ(comNames(SerialDeviceScan()), cases[0].expected);
}

// A port held open stays in the scan, and the scan leaves its use undisturbed.
TEST_F(PortDirectories, ScanDoesNotOpenThePorts)
{
    SerialDevice device;
    ASSERT_EQ(device.open("COM1"), TARGET_OK);
    EXPECT_TRUE(comNames(SerialDeviceScan()).contains("COM1"));
    EXPECT_EQ(device.write("s", 1, 500), 1);
    EXPECT_EQ(ptys["COM1"].readSome(4, 1000), Bytes{'s'});
}

} // namespace
