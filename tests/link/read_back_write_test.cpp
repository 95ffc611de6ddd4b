// Read-backs after writes happen where a spoiled write goes unseen (a serial
// line) and are skipped on links that check their data themselves (TCP, USB):
// the same write on a simulated module over each kind of link. On a serial
// line, a block that comes back different is written once more, and only once.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

#include "link/read_back_write.h"
#include "link/local_connection.h"
#include "link/memory_access.h"
#include "link/target_connection.h"
#include "link/target_connection_factory.h"
#include "link/target_error.h"
#include "sim/sim_module.h"
#include "sim/usb/usb_bus.h"
#include "tests/support/memory_target.h"
#include "tests/support/scoped_state.h"

namespace {

constexpr unsigned int PsramAddress = 0x82000000;
constexpr unsigned int BlockSize = 512;

enum class Link { Serial, Tcp, Usb };

struct LinkCase {
    const char* name;
    Link link;
    bool readsBack;
};

const LinkCase Links[] = {
    {"SerialLineReadsTheBlockBack", Link::Serial, true},
    {"TcpServerTrustsItsAcknowledgedStream", Link::Tcp, false},
    {"UsbBulkPipeTrustsItsCheckedTransfers", Link::Usb, false},
};

class ReadBackWrite : public testing::TestWithParam<LinkCase> {
protected:
    void TearDown() override
    {
        connection.reset();
        module.reset();
        bus.reset();
    }

    void start(Link link)
    {
        vsim::ModuleOptions options;
        if (link == Link::Tcp)
            options.tcpPort = 0;
        std::string error;
        if (link == Link::Usb) {
            ASSERT_TRUE(dir.isValid());
            bus = vsim::UsbBus::create(dir.filePath("usb.sock").toStdString(), &error);
            ASSERT_TRUE(bus) << error;
            usbSim.emplace("VOSSEL_USB_SIM", QByteArray::fromStdString(bus->socketPath()));
            options.usb.bus = bus.get();
        }
        module = std::make_unique<vsim::Module>(options);
        ASSERT_TRUE(module->start(&error)) << error;
        connection.reset(CreateTargetConnection(QString::fromStdString(module->portPath())));
        ASSERT_TRUE(connection);
    }

    QTemporaryDir dir;
    std::optional<vtest::ScopedEnv> usbSim;
    std::unique_ptr<vsim::UsbBus> bus;
    std::unique_ptr<vsim::Module> module;
    std::unique_ptr<TargetConnection> connection;
};

TEST_P(ReadBackWrite, ReadsBackOnlyWhereTheLinkDoesNotCheckItsData)
{
    ASSERT_NO_FATAL_FAILURE(start(GetParam().link));
    std::vector<unsigned char> block(BlockSize);
    for (unsigned int i = 0; i < BlockSize; ++i)
        block[i] = static_cast<unsigned char>(i * 7 + 1);
    module->clearWireLogs();
    ASSERT_EQ(WriteBlockReadBack(connection.get(), PsramAddress, block.data(), BlockSize), 0);
    // The block itself comes back from the target only when it is read back.
    EXPECT_EQ(module->wireSent().size() >= BlockSize, GetParam().readsBack);
    std::vector<unsigned char> stored(BlockSize);
    ASSERT_EQ(connection->readBlock(PsramAddress, stored.data(), BlockSize, DEFAULT_TIMEOUT), 0);
    EXPECT_EQ(stored, block);
}

INSTANTIATE_TEST_SUITE_P(Links, ReadBackWrite, testing::ValuesIn(Links),
                         [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// A serial debug-host line whose target loses the first `lost` block writes
// (a spoiled checksum: the target drops the frame without a word).
class LosingDevice : public vtest::FakeDevice {
public:
    explicit LosingDevice(int lost)
        : FakeDevice(Limits{})
        , lost_(lost)
    {
    }

    // The block goes out as a word write, its read-back as word reads, in one
    // send or in two. The target drops a spoiled frame and goes on with the
    // frames behind it.
    int sendPacket(const std::vector<unsigned char>& frames, unsigned int timeout) override
    {
        vtest::Bytes arriving;
        for (const vtest::Bytes& frame : vtest::SplitFrames(frames)) {
            const bool blockWrite = frame.size() > BlockSize && frame[4] == CMD_WRITE32;
            if (blockWrite && ++blockWrites <= lost_)
                continue;
            arriving.insert(arriving.end(), frame.begin(), frame.end());
        }
        return FakeDevice::sendPacket(arriving, timeout);
    }

    int blockWrites = 0;

private:
    const int lost_;
};

struct RetryCase {
    const char* name;
    int lost;
    int result;
    int writes;
};

const RetryCase Retries[] = {
    {"AWholeWriteIsSentOnce", 0, 0, 1},
    {"ALostWriteIsSentOnceMore", 1, 0, 2},
    {"AWriteLostTwiceFailsWithoutAThirdTry", 2, TARGET_ERR_IO, 2},
};

class ReadBackRetry : public testing::TestWithParam<RetryCase> {};

TEST_P(ReadBackRetry, WritesAgainOnlyWhenTheBlockCameBackDifferent)
{
    const RetryCase& c = GetParam();
    auto device = std::make_shared<LosingDevice>(c.lost);
    LocalConnection connection(device);
    const vtest::Bytes block = vtest::PatternBytes(0x1000, BlockSize);

    EXPECT_EQ(WriteBlockReadBack(&connection, PsramAddress, block.data(), BlockSize), c.result);
    EXPECT_EQ(device->blockWrites, c.writes);
    vtest::Bytes memory(BlockSize);
    for (unsigned int i = 0; i < BlockSize; ++i)
        memory[i] = device->memory.byte(PsramAddress + i);
    EXPECT_EQ(memory == block, c.result == 0) << "the block stands in the target's memory after a success only";
}

// The read requests follow the block in the same send: a read-back costs the
// line's round trip, not one more write. A block over one batch is read back
// in further batches.
TEST(ReadBackOnASerialLine, TheBlockAndItsFirstReadRequestsLeaveInOneSend)
{
    auto device = std::make_shared<vtest::FakeDevice>(vtest::FakeDevice::Limits{});
    LocalConnection connection(device);
    const vtest::Bytes block = vtest::PatternBytes(0x2000, 2 * BlockSize);

    ASSERT_EQ(WriteBlockReadBack(&connection, PsramAddress, block.data(), 2 * BlockSize), 0);
    ASSERT_EQ(device->sends.size(), 2u);
    const std::vector<vtest::Bytes> first = vtest::SplitFrames(device->sends[0]);
    ASSERT_EQ(first.size(), 1u + BlockSize / 4);
    EXPECT_EQ(first[0][4], CMD_WRITE32);
    EXPECT_EQ(first[1][4], CMD_READ32);
    EXPECT_EQ(vtest::SplitFrames(device->sends[1]).size(), BlockSize / 4);
}

INSTANTIATE_TEST_SUITE_P(Losses, ReadBackRetry, testing::ValuesIn(Retries),
                         [](const testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

} // namespace
