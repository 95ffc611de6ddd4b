// The debug-host port scan over pseudo-terminals published in a port directory:
// answering, silent, garbage-sending and busy ports, and ports left alone.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThreadPool>
#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>

#include "link/debug_host_scan.h"
#include "link/serial_device.h"
#include "link/target_error.h"
#include "tests/support/memory_target.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scoped_state.h"

namespace {

using vtest::Bytes;
using vtest::PtyPair;

// COM1..COM6 in a port directory that is the only one the scan sees; the
// system's own serial ports are left out of every scan through the skip list.
class PortScan : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        hadPortDirs = qEnvironmentVariableIsSet("VOSSEL_PORT_DIRS");
        savedPortDirs = qgetenv("VOSSEL_PORT_DIRS");
        qputenv("VOSSEL_PORT_DIRS", dir.path().toLocal8Bit());
        for (const char* name : {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}) {
            auto& pty = ptys[name];
            pty = std::make_unique<PtyPair>();
            ASSERT_EQ(::symlink(pty->slavePath().c_str(), dir.filePath(name).toLocal8Bit().constData()), 0);
        }
        for (const QString& name : SerialDeviceScan())
            if (!name.startsWith(QLatin1String("COM")))
                systemPorts << name;
    }

    void TearDown() override
    {
        stopGarbage = true;
        for (auto& thread : threads)
            thread.join();
        if (hadPortDirs)
            qputenv("VOSSEL_PORT_DIRS", savedPortDirs);
        else
            qunsetenv("VOSSEL_PORT_DIRS");
    }

    // A target behind the port that answers until the probe closes it.
    void answer(const char* name)
    {
        PtyPair& pty = *ptys[name];
        threads.emplace_back([&pty] {
            vtest::TargetEnd end(pty);
            vtest::MemoryModel memory;
            vtest::ServeMemory(end, memory, 5000);
        });
    }

    // Bytes that look like nothing, sent all the time.
    void sendGarbage(const char* name)
    {
        PtyPair& pty = *ptys[name];
        threads.emplace_back([this, &pty] {
            const Bytes noise{0x01, 0x7F, 0x42, 0xFF, 0x00, 0x80};
            while (!stopGarbage) {
                pty.write(noise, 100);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }

    QStringList scan(QStringList skip = {}) { return DebugHostDeviceScan(skip + systemPorts); }

    QTemporaryDir dir;
    std::map<std::string, std::unique_ptr<PtyPair>> ptys;
    QStringList systemPorts;
    std::vector<std::thread> threads;
    std::atomic<bool> stopGarbage{false};
    bool hadPortDirs = false;
    QByteArray savedPortDirs;
};

TEST_F(PortScan, ListsOnlyThePortsWhereATargetAnswersInPortOrder)
{
    answer("COM5");
    answer("COM2");
    answer("COM3");
    sendGarbage("COM4");
    SerialDevice holder; // COM6 is busy: another user holds it open
    ASSERT_EQ(holder.open(QStringLiteral("COM6")), TARGET_OK);

    EXPECT_EQ(scan(), (QStringList{"COM2", "COM3", "COM5"})); // COM1 stays silent
}

TEST_F(PortScan, NeverOpensAPortItIsToldToLeaveAlone)
{
    answer("COM1");
    EXPECT_EQ(scan({"COM2", "COM3", "COM4", "COM5", "COM6"}), QStringList{"COM1"});
    EXPECT_TRUE(ptys["COM2"]->readSome(64, 0).empty()) << "a request reached an excluded port";
}

TEST_F(PortScan, WithEveryPortLeftAloneFindsNothing)
{
    EXPECT_TRUE(scan({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}).isEmpty());
}

TEST_F(PortScan, RaisesThePoolSoThatEveryPortHasAThread)
{
    const vtest::ScopedThreadPoolLimit restored;
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    answer("COM6");
    EXPECT_EQ(scan(), QStringList{"COM6"});
    EXPECT_GE(QThreadPool::globalInstance()->maxThreadCount(), 6);
}

} // namespace
