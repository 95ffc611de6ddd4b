// A stopped run must not wait out a time-out of a minute: an interrupt from
// another thread ends the wait the connection is in, on every transport, and
// every operation after it fails the same way at once.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "link/local_connection.h"
#include "link/target_connection.h"
#include "link/target_connection_factory.h"
#include "link/target_error.h"
#include "link/usb_monitor_device.h"
#include "sim/sim_module.h"
#include "sim/usb/usb_bus.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned int MinuteMs = 60000;
constexpr unsigned int NeverSentEvent = 0x5AFE0001;
constexpr unsigned int H2pStatusRegister = 5;
constexpr unsigned char H2pUsbEnter = 0xEE;
// Far below the minute of every wait here, and far above the slice an interrupt needs.
constexpr auto EndsSoon = std::chrono::seconds(5);

enum class Transport { Serial, Tcp, Usb };

struct InterruptCase {
    const char* name;
    Transport transport;
    // Brings the module where the wait begins (empty: nothing to do).
    std::function<void(TargetConnection&)> prepare;
    std::function<int(TargetConnection&)> wait;
};

class ConnectionInterrupt : public testing::TestWithParam<InterruptCase> {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override
    {
        connection.reset();
        module.reset();
        bus.reset();
        qunsetenv("VOSSEL_USB_SIM");
    }

    void open(Transport transport, vsim::ModuleOptions options)
    {
        std::string error;
        if (transport == Transport::Tcp)
            options.tcpPort = 0;
        if (transport == Transport::Usb) {
            bus = vsim::UsbBus::create(dir.filePath("usb.sock").toStdString(), &error);
            ASSERT_TRUE(bus) << error;
            qputenv("VOSSEL_USB_SIM", QByteArray::fromStdString(bus->socketPath()));
            options.usb.bus = bus.get();
            options.usb.ports = {1};
        }
        module = std::make_unique<vsim::Module>(options);
        ASSERT_TRUE(module->start(&error)) << error;
        QString why;
        connection.reset(CreateTargetConnection(QString::fromStdString(module->portPath()), &why));
        ASSERT_TRUE(connection) << why.toStdString();
    }

    QTemporaryDir dir;
    std::unique_ptr<vsim::UsbBus> bus;
    std::unique_ptr<vsim::Module> module;
    std::unique_ptr<TargetConnection> connection;
};

TEST_P(ConnectionInterrupt, EndsTheWaitAndEveryLaterOperationWithCanceled)
{
    const InterruptCase& c = GetParam();
    vsim::ModuleOptions options;
    options.usb.reappearMs = MinuteMs; // a device that leaves the bus stays away
    ASSERT_NO_FATAL_FAILURE(open(c.transport, options));
    if (c.prepare)
        ASSERT_NO_FATAL_FAILURE(c.prepare(*connection));

    auto waiting = std::async(std::launch::async, [&] { return c.wait(*connection); });
    // The wait has begun and is far from its end.
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    const Clock::time_point interrupted = Clock::now();
    connection->interrupt();
    ASSERT_EQ(waiting.wait_for(EndsSoon), std::future_status::ready) << "the wait went on after the interrupt";
    EXPECT_EQ(waiting.get(), TARGET_ERR_CANCELED);
    EXPECT_LT(Clock::now() - interrupted, EndsSoon);

    unsigned int value = 0;
    EXPECT_EQ(connection->read32(0x82000000, value, MinuteMs), TARGET_ERR_CANCELED);
    EXPECT_EQ(connection->write32(0x82000000, 1, MinuteMs), TARGET_ERR_CANCELED);
}

int WaitForAnEventThatNeverComes(TargetConnection& c)
{
    return c.waitOneEvent(NeverSentEvent, MinuteMs);
}

// The chip restarts into its USB monitor: the device leaves the bus.
void RestartIntoUsbMonitor(TargetConnection& c)
{
    ASSERT_EQ(c.writeInternal8(H2pStatusRegister, H2pUsbEnter, DEFAULT_TIMEOUT), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ConnectionInterrupt,
    testing::Values(
        InterruptCase{"AnEventOverASerialLine", Transport::Serial, nullptr, WaitForAnEventThatNeverComes},
        InterruptCase{"AnEventThroughADebugHostServer", Transport::Tcp, nullptr, WaitForAnEventThatNeverComes},
        InterruptCase{"AnEventOverUsb", Transport::Usb, nullptr, WaitForAnEventThatNeverComes},
        InterruptCase{"AUsbDeviceThatStaysOnTheBus", Transport::Usb, nullptr,
                      [](TargetConnection& c) { return c.reopen(int(MinuteMs), int(MinuteMs)); }},
        InterruptCase{"AUsbDeviceThatDoesNotComeBack", Transport::Usb, RestartIntoUsbMonitor,
                      [](TargetConnection& c) { return c.reopen(int(DEFAULT_TIMEOUT), int(MinuteMs)); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
