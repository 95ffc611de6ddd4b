// LocalConnection over an in-process fake device: read strategies, sizes,
// response matching and event waits, without a line in between.

#include <gtest/gtest.h>

#include <functional>

#include "link/local_connection.h"
#include "link/memory_access.h"
#include "link/target_error.h"
#include "tests/support/memory_target.h"

namespace {

using vtest::Bytes;
using vtest::FakeDevice;
using vtest::PatternBytes;

// These are three fake link profiles, used below under the names batches, blocks and words. The
// last field is the connection mode. Per the test further down, serialLimits gives a 40 ms default
// time-out.
const FakeDevice::Limits serialLimits{32768, 0, 512, 40, CONNECTION_DEBUGHOST};
const FakeDevice::Limits usbLimits{1024, 1024, 0, 40, CONNECTION_USB | CONNECTION_LIBUSB1};
const FakeDevice::Limits wordLimits{1024, 0, 0, 40, CONNECTION_USB};

// Builds one event frame for id, fed to the fake as incoming bytes.
Bytes eventFrame(std::uint32_t id)
{
    Bytes frame;
    AppendEvent(frame, id);
    return frame;
}

// Builds one read response carrying data, with the same 0x80 argument as in the serial tests.
Bytes responseFrame(const Bytes& data)
{
    Bytes frame;
    AppendReadResponse(frame, 0x80, data.data(), data.size());
    return frame;
}

// Members are built in declaration order, so device exists before connection is constructed with
// it. The tests reach through device to inspect what was sent and what memory holds.
struct Fixture {
    explicit Fixture(FakeDevice::Limits limits)
        : device(std::make_shared<FakeDevice>(limits)), connection(device)
    {
    }
    std::shared_ptr<FakeDevice> device;
    LocalConnection connection;
};

TEST(LocalConnection, BlockReadRequestOnUsb)
{
    Fixture f(usbLimits);
    Bytes buffer(1024);
    // On usb, 1024 bytes at 0x80000000 go out as one block-read request rather than 256 word
    // reads.
    EXPECT_EQ(f.connection.readBlock(0x80000000, buffer.data(), 1024, 100), TARGET_OK);
    ASSERT_EQ(f.device->sends.size(), 1u);
    EXPECT_EQ(f.device->sends[0], (Bytes{0xAD, 0x00, 0x09, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x80, 0x80, 0x04, 0x00, 0xF8}));
    EXPECT_EQ(buffer, PatternBytes(0x80000000, 1024));
}

// Every strategy reads exactly the bytes asked for, and nothing outside the buffer.
TEST(LocalConnection, ReadBlockReadsEveryByteAndStaysInTheBuffer)
{
    struct Strategy {
        const char* name;
        FakeDevice::Limits limits;
    };
    const Strategy strategies[] = {{"batches", serialLimits}, {"blocks", usbLimits}, {"words", wordLimits}};
    const unsigned int sizes[] = {1, 2, 3, 4, 5, 7, 511, 513, 1027, 2048};
    const std::size_t guard = 8;
    for (const Strategy& strategy : strategies) {
        for (unsigned int size : sizes) {
            SCOPED_TRACE(testing::Message() << strategy.name << ", " << size << " bytes");
            Fixture f(strategy.limits);
            // An address off the word boundary, together with sizes such as 513 and 1027, forces
            // each strategy to handle partial words at both ends.
            const unsigned int address = 0x20001002; // not word aligned either
            // The buffer has 8 bytes of 0xE5 on each side of the read area. Any byte written
            // outside the requested size fails one of the two guard checks.
            Bytes buffer(size + 2 * guard, 0xE5);
            EXPECT_EQ(f.connection.readBlock(address, buffer.data() + guard, size, 100), TARGET_OK);
            EXPECT_EQ(Bytes(buffer.begin() + guard, buffer.end() - guard), PatternBytes(address, size));
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + guard), Bytes(guard, 0xE5));
            EXPECT_EQ(Bytes(buffer.end() - guard, buffer.end()), Bytes(guard, 0xE5));
            // ridsOut back at 0 shows that no request id is left outstanding after the read.
            EXPECT_EQ(f.device->ridsOut, 0);
        }
    }
}

TEST(LocalConnection, BatchesCarryWordReadsAndTheTailAsByteReads)
{
    Fixture f(serialLimits);
    Bytes buffer(1027);
    // 1027 bytes are read as 1024 bytes of word reads, which are 256 requests in two sends of 128.
    // The remaining 3 bytes go as byte reads in a third send.
    EXPECT_EQ(f.connection.readBlock(0x1000, buffer.data(), 1027, 100), TARGET_OK);
    ASSERT_EQ(f.device->sends.size(), 3u);
    const std::vector<Bytes> first = vtest::SplitFrames(f.device->sends[0]);
    const std::vector<Bytes> last = vtest::SplitFrames(f.device->sends[2]);
    EXPECT_EQ(first.size(), 128u);
    // Each word-read frame is 11 bytes on the wire, so a batch of 128 is 1408 bytes in one send.
    EXPECT_EQ(f.device->sends[0].size(), 128u * 11);
    ASSERT_EQ(last.size(), 3u);
    for (std::size_t i = 0; i < last.size(); ++i) {
        EXPECT_EQ(last[i][4], CMD_READ8);
        // The tail byte reads start right after the 1024 bytes covered by words, at 0x1400, 0x1401
        // and 0x1402.
        EXPECT_EQ(LoadLe32(&last[i][5]), 0x1000u + 1024 + i);
    }
}

// Words scattered over a list: on a serial line only they are asked for, a
// batch of requests at a time; on a link with block reads, the block they
// span in one request.
TEST(LocalConnection, ScatteredWordsAreReadByTheirOwnRequestsOrByTheirSpan)
{
    struct Case {
        const char* name;
        FakeDevice::Limits limits;
        std::size_t requestsInFirstSend;
    };
    const Case cases[] = {{"serial batches", serialLimits, 128}, {"usb block", usbLimits, 1}};
    std::vector<unsigned int> addresses;
    // There are 130 words, 12 bytes apart. On serial they go as a batch of 128 and then a batch of
    // 2, which is two sends.
    for (unsigned int i = 0; i < 130; ++i)
        addresses.push_back(0x20000008 + 12 * i); // the third word of each 12-byte entry
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.limits);
        std::vector<unsigned int> values;
        ASSERT_EQ(f.connection.readWords(addresses, values, 100), TARGET_OK);
        ASSERT_EQ(values.size(), addresses.size());
        for (std::size_t i = 0; i < addresses.size(); ++i)
            EXPECT_EQ(values[i], LoadLe32(PatternBytes(addresses[i], 4).data())) << "word " << i;
        // On usb the span is wider than the 1024 bytes that BlockReadRequestOnUsb reads in one
        // request. The test expects two sends there as well, the first holding a single request.
        ASSERT_EQ(f.device->sends.size(), 2u); // 130 words; 1556 bytes spanned
        EXPECT_EQ(vtest::SplitFrames(f.device->sends[0]).size(), c.requestsInFirstSend);
        EXPECT_EQ(f.device->ridsOut, 0);
    }
}

// A queued write (a command word) costs a serial line no send of its own: it
// leaves in front of the next send, or on its own before a wait, since the
// event waited for may need it. Other links write it at once.
TEST(LocalConnection, AQueuedWriteLeavesWithTheNextSendOrBeforeAWait)
{
    {
        SCOPED_TRACE("serial, next send");
        Fixture f(serialLimits);
        // On serial, queuing the write sends nothing yet.
        ASSERT_EQ(f.connection.queueWrite32(0x20000000, 0xC0DE, 100), TARGET_OK);
        EXPECT_TRUE(f.device->sends.empty());
        Bytes block = PatternBytes(0x3000, 64);
        ASSERT_EQ(f.connection.writeBlock(0x20000100, block.data(), 64, 100), TARGET_OK);
        ASSERT_EQ(f.device->sends.size(), 1u);
        const std::vector<Bytes> frames = vtest::SplitFrames(f.device->sends[0]);
        ASSERT_EQ(frames.size(), 2u);
        // Both frames share one send, with the queued write first. Bytes 5 to 8 of its frame hold
        // the address and bytes 9 to 12 the value, both little-endian.
        EXPECT_EQ(LoadLe32(&frames[0][5]), 0x20000000u) << "the queued write goes first";
        EXPECT_EQ(LoadLe32(&frames[0][9]), 0xC0DEu);
        // The fake applied the write. 0xC0DE is stored little-endian, so the low byte 0xDE comes
        // first.
        EXPECT_EQ(f.device->memory.byte(0x20000000), 0xDE);
        EXPECT_EQ(f.device->memory.byte(0x20000001), 0xC0);
    }
    {
        SCOPED_TRACE("serial, wait");
        Fixture f(serialLimits);
        f.device->incoming = {eventFrame(0xF0)};
        ASSERT_EQ(f.connection.queueWrite32(0x20000000, 0xC0DE, 100), TARGET_OK);
        // The wait flushes the queued write on its own, as one frame in one send, before it looks
        // for the event.
        ASSERT_EQ(f.connection.waitOneEvent(0xF0, 100), TARGET_OK);
        ASSERT_EQ(f.device->sends.size(), 1u);
        EXPECT_EQ(vtest::SplitFrames(f.device->sends[0]).size(), 1u);
        // That flush emptied the queue, so sendQueued returns TARGET_OK and sends nothing.
        EXPECT_EQ(f.connection.sendQueued(), TARGET_OK);
        EXPECT_EQ(f.device->sends.size(), 1u) << "nothing left to send";
    }
    {
        SCOPED_TRACE("serial, a failed send");
        Fixture f(serialLimits);
        f.device->sendResult = TARGET_ERR_IO;
        ASSERT_EQ(f.connection.queueWrite32(0x20000000, 0xC0DE, 100), TARGET_OK);
        // A device send that fails during the flush is reported by sendQueued.
        EXPECT_EQ(f.connection.sendQueued(), TARGET_ERR_IO);
    }
    {
        SCOPED_TRACE("usb");
        Fixture f(usbLimits);
        ASSERT_EQ(f.connection.queueWrite32(0x20000000, 0xC0DE, 100), TARGET_OK);
        // On usb the write goes out at once, as its own send.
        EXPECT_EQ(f.device->sends.size(), 1u);
    }
}

TEST(LocalConnection, SizeZeroSendsNothing)
{
    for (const auto& limits : {serialLimits, usbLimits, wordLimits}) {
        Fixture f(limits);
        unsigned char byte = 0;
        // With size zero, both calls return TARGET_OK and the device is not touched, on every
        // profile.
        EXPECT_EQ(f.connection.readBlock(0x1000, &byte, 0, 100), TARGET_OK);
        EXPECT_EQ(f.connection.writeBlock(0x1000, &byte, 0, 100), TARGET_OK);
        EXPECT_TRUE(f.device->sends.empty());
    }
}

TEST(LocalConnection, WriteBlockSplitsAtTheDeviceLimit)
{
    Fixture f(usbLimits);
    Bytes data = PatternBytes(0x7000, 2500);
    // 2500 bytes split as 1024 + 1024 + 452. Each send is its data plus 10 bytes, and the
    // addresses advance by 1024.
    EXPECT_EQ(f.connection.writeBlock(0x30000000, data.data(), 2500, 100), TARGET_OK);
    ASSERT_EQ(f.device->sends.size(), 3u);
    const unsigned int sizes[] = {1024, 1024, 452};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.device->sends[i].size(), sizes[i] + 10);
        EXPECT_EQ(LoadLe32(&f.device->sends[i][5]), 0x30000000u + 1024 * i);
    }
    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(f.device->memory.byte(0x30000000 + i), data[i]);
}

// What arrives in answer to one read, and what the read makes of it.
TEST(LocalConnection, ResponseMatching)
{
    // Each case holds one read to run, the frames delivered to it, and the result it must return.
    struct Case {
        const char* name;
        std::function<int(LocalConnection&)> read;
        std::vector<Bytes> incoming;
        int result;
    };
    unsigned int value32 = 0;
    unsigned short value16 = 0;
    const Case cases[] = {
        {"event before the response is passed over",
         [&](LocalConnection& c) { return c.read32(0x100, value32, 100); },
         {eventFrame(0x1234), responseFrame({0x78, 0x56, 0x34, 0x12})}, TARGET_OK},
        {"response of another length",
         [&](LocalConnection& c) { return c.read16(0x100, value16, 100); },
         {responseFrame({1, 2, 3, 4})}, TARGET_ERR_RID_MISMATCH},
        {"response with another id",
         [&](LocalConnection& c) { return c.read32(0x100, value32, 100); },
         {{0xAD, 0x00, 0x06, 0xFF, 0x81, 1, 2, 3, 4, 0x7A}}, TARGET_ERR_RID_MISMATCH},
        {"foreign frames are passed over",
         [&](LocalConnection& c) { return c.read16(0x100, value16, 100); },
         {{0xAD, 0x00, 0x01, 0x00, 0x00}, {0xAD, 0x00, 0x00, 0x00}, responseFrame({0x34, 0x12})}, TARGET_OK},
        {"nothing", [&](LocalConnection& c) { return c.read32(0x100, value32, 100); }, {}, TARGET_ERR_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(serialLimits);
        // With answers off, the fake does not answer requests itself, so the scripted incoming
        // frames are all the read sees.
        f.device->answers = false;
        f.device->incoming.assign(c.incoming.begin(), c.incoming.end());
        EXPECT_EQ(c.read(f.connection), c.result);
        EXPECT_EQ(f.device->ridsOut, 0);
    }
    // These checks hold only if the failed reads listed after the successful ones leave the values
    // as stored: 0x12345678 from bytes 78 56 34 12, and 0x1234 from bytes 34 12.
    EXPECT_EQ(value32, 0x12345678u);
    EXPECT_EQ(value16, 0x1234u);
}

TEST(LocalConnection, SendFailureIsReturnedAndTheIdsGoBack)
{
    Fixture f(serialLimits);
    f.device->sendResult = TARGET_ERR_IO;
    unsigned int value = 0;
    Bytes buffer(64);
    // All three operations return the failed send's error. ridsOut at 0 below shows that the ids
    // taken for them were given back.
    EXPECT_EQ(f.connection.read32(0, value, 100), TARGET_ERR_IO);
    EXPECT_EQ(f.connection.readBlock(0, buffer.data(), 64, 100), TARGET_ERR_IO);
    EXPECT_EQ(f.connection.write32(0, 1, 100), TARGET_ERR_IO);
    EXPECT_EQ(f.device->ridsOut, 0);
}

TEST(LocalConnection, EventWaits)
{
    Fixture f(serialLimits);
    unsigned int event = 0;

    // The response frame, with no read pending, is passed over, and the wait takes the first
    // event, 0x10.
    f.device->incoming = {responseFrame({1}), eventFrame(0x10), eventFrame(0x20)};
    EXPECT_EQ(f.connection.waitAnyEvent({}, event, 100), TARGET_OK);
    EXPECT_EQ(event, 0x10u);

    f.device->incoming = {eventFrame(0x10), eventFrame(0x20), eventFrame(0x30)};
    // The wait stops at 0x20, the first listed event to arrive; arrival order decides, not list
    // order. 0x30 stays unread on the device.
    EXPECT_EQ(f.connection.waitAnyEvent({0x30, 0x20}, event, 100), TARGET_OK);
    EXPECT_EQ(event, 0x20u);
    EXPECT_EQ(f.device->incoming.size(), 1u);

    f.device->incoming = {eventFrame(0x11), eventFrame(0x13)};
    // Neither 0x11 nor 0x13 is the awaited 0x12, so the wait runs out.
    EXPECT_EQ(f.connection.waitOneEvent(0x12, 100), TARGET_ERR_TIMEOUT);

    f.device->incoming = {eventFrame(0x11), eventFrame(0x12)};
    EXPECT_EQ(f.connection.waitOneEvent(0x12, 100), TARGET_OK);
}

// A completion reported while the host polls memory must not be lost.
TEST(LocalConnection, EventsDuringAReadAreKeptForTheNextWait)
{
    Fixture f(serialLimits);
    unsigned int value = 0;
    // Both events arrive before the read's response. The read stores them, so the waits that
    // follow find them.
    f.device->incoming = {eventFrame(0xF1), eventFrame(0x77)};
    EXPECT_EQ(f.connection.read32(0x100, value, 100), TARGET_OK);
    EXPECT_EQ(f.connection.waitOneEvent(0xF1, 100), TARGET_OK);
    EXPECT_EQ(f.connection.waitOneEvent(0x77, 100), TARGET_OK);

    f.device->incoming = {eventFrame(0xF1)};
    EXPECT_EQ(f.connection.read32(0x100, value, 100), TARGET_OK);
    // clearEvents drops the stored 0xF1, so a 20 ms wait for it times out.
    f.connection.clearEvents();
    EXPECT_EQ(f.connection.waitOneEvent(0xF1, 20), TARGET_ERR_TIMEOUT);

    // The store is bounded: a flood of events keeps only the newest ones.
    for (std::uint32_t id = 0; id < 1000; ++id)
        f.device->incoming.push_back(eventFrame(id));
    EXPECT_EQ(f.connection.read32(0x100, value, 100), TARGET_OK);
    unsigned int event = 0;
    EXPECT_EQ(f.connection.waitAnyEvent({}, event, 100), TARGET_OK);
    // 1000 events arrive before the read's response. With 64 of them kept, ids 0 to 935 are
    // dropped and the first one left is 936.
    EXPECT_EQ(event, 1000u - 64u);
}

TEST(LocalConnection, DefaultTimeoutIsTheDevicesOwn)
{
    Fixture f(serialLimits); // default 40 ms
    unsigned int value = 0;
    f.device->answers = false;
    // With DEFAULT_TIMEOUT, the read and the wait both end with TARGET_ERR_TIMEOUT, as the
    // device's own time-out gives.
    EXPECT_EQ(f.connection.read32(0, value, DEFAULT_TIMEOUT), TARGET_ERR_TIMEOUT);
    EXPECT_EQ(f.connection.waitOneEvent(1, DEFAULT_TIMEOUT), TARGET_ERR_TIMEOUT);
    // Sends pass the marker on: the device knows how long its line needs.
    ASSERT_FALSE(f.device->sendTimeouts.empty());
    EXPECT_EQ(f.device->sendTimeouts[0], DEFAULT_TIMEOUT);
    ASSERT_FALSE(f.device->receiveTimeouts.empty());
    // Each receive gets at most the fake's 40 ms, never the marker value itself.
    for (unsigned int timeout : f.device->receiveTimeouts)
        EXPECT_LE(timeout, 40u);
}

TEST(LocalConnection, WithoutDevice)
{
    // With a null device, every operation below must fail with TARGET_ERR_NO_DEVICE.
    LocalConnection connection(nullptr);
    unsigned char v8 = 0;
    unsigned short v16 = 0;
    unsigned int v32 = 0;
    unsigned char buffer[8] = {};
    const std::function<int()> operations[] = {
        [&] { return connection.reopen(DEFAULT_TIMEOUT, DEFAULT_TIMEOUT); },
        [&] { return connection.readInternal8(0, v8, 10); },
        [&] { return connection.read8(0, v8, 10); },
        [&] { return connection.read16(0, v16, 10); },
        [&] { return connection.read32(0, v32, 10); },
        [&] { return connection.readBlock(0, buffer, 8, 10); },
        [&] { return connection.writeInternal8(0, 1, 10); },
        [&] { return connection.write8(0, 1, 10); },
        [&] { return connection.write16(0, 1, 10); },
        [&] { return connection.write32(0, 1, 10); },
        [&] { return connection.writeBlock(0, buffer, 8, 10); },
        [&] { return connection.waitAnyEvent({}, v32, 10); },
        [&] { return connection.waitOneEvent(1, 10); },
    };
    for (const auto& operation : operations)
        EXPECT_EQ(operation(), TARGET_ERR_NO_DEVICE);
    // connectionMode reports 0 without a device, and comBreak and clearEvents must simply return.
    EXPECT_EQ(connection.connectionMode(), 0u);
    connection.comBreak();
    connection.clearEvents();
}

TEST(LocalConnection, ValuesAreHostOrder)
{
    Fixture f(wordLimits);
    EXPECT_EQ(f.connection.write32(0x100, 0xA1B2C3D4, 100), TARGET_OK);
    EXPECT_EQ(f.connection.write16(0x104, 0xE5F6, 100), TARGET_OK);
    EXPECT_EQ(f.connection.write8(0x106, 0x77, 100), TARGET_OK);
    unsigned int v32 = 0;
    unsigned short v16 = 0;
    unsigned char v8 = 0;
    EXPECT_EQ(f.connection.read32(0x100, v32, 100), TARGET_OK);
    EXPECT_EQ(f.connection.read16(0x104, v16, 100), TARGET_OK);
    EXPECT_EQ(f.connection.read8(0x106, v8, 100), TARGET_OK);
    EXPECT_EQ(v32, 0xA1B2C3D4u);
    EXPECT_EQ(v16, 0xE5F6u);
    EXPECT_EQ(v8, 0x77u);
    // 0xA1B2C3D4 at 0x100 puts its low byte 0xD4 first. 0xE5F6 at 0x104 puts its high byte 0xE5 at
    // 0x105.
    EXPECT_EQ(f.device->memory.byte(0x100), 0xD4); // little-endian in target memory
    EXPECT_EQ(f.device->memory.byte(0x105), 0xE5);
}

} // namespace
