// The debug-host port scan over pseudo-terminals published in a port directory:
// answering, silent, garbage-sending and busy ports, and ports left alone.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

constexpr const char* PortNames[] = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};

// Counts the ports whose probe has asked; a port waits until every port's has.
class EveryPortAsked {
public:
    explicit EveryPortAsked(int ports) : left_(ports) {}
    // False when the others did not ask within `ms`: they were not probed at the same time.
    bool arriveAndWait(int ms)
    {
        std::unique_lock lock(mutex_);
        --left_;
        changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return left_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int left_;
};

// COM1..COM6 in a port directory that is the only one the scan sees; the
// system's own serial ports are left out of every scan through the skip list.
class PortScan : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        portDirs.emplace("VOSSEL_PORT_DIRS", dir.path().toLocal8Bit());
        for (const char* name : PortNames) {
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

    // A target that answers its probe only once every port's probe has asked:
    // the probes must be under way at the same time.
    void answerOnceEveryPortAsked(const char* name)
    {
        PtyPair& pty = *ptys[name];
        threads.emplace_back([&pty, &asked = everyPortAsked] {
            vtest::TargetEnd end(pty);
            vtest::MemoryModel memory;
            const vtest::WireFrame request = end.nextFrame(5000);
            if (request.empty() || !asked.arriveAndWait(5000))
                return;
            if (const auto response = memory.answer(request.frame))
                end.send(*response);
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
    std::optional<vtest::ScopedEnv> portDirs;
    EveryPortAsked everyPortAsked{static_cast<int>(std::size(PortNames))};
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

// However few threads the pool would start, every port's probe runs at once.
TEST_F(PortScan, ProbesEveryPortAtTheSameTimeWhateverThePoolsLimit)
{
    const vtest::ScopedThreadPoolLimit restored;
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    for (const char* name : PortNames)
        answerOnceEveryPortAsked(name);
    EXPECT_EQ(scan(), (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}));
}

} // namespace
