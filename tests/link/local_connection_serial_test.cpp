// LocalConnection over the serial debug-host device and a real pseudo-terminal,
// with a scripted target on the master side that checks the bytes on the wire.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "link/debug_host_device.h"
#include "link/local_connection.h"
#include "link/memory_access.h"
#include "link/target_error.h"
#include "tests/support/memory_target.h"

namespace {

using vtest::Bytes;
using vtest::PatternBytes;
using vtest::ScriptedTarget;
using vtest::TargetEnd;
using vtest::WireFrame;

// Joins byte vectors end to end, so that several frames, or frames mixed with noise, reach the
// line in one write.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Builds one read-response frame carrying data, using the same 0x80 argument as every response
// here. It is passed unescaped to end.send and is run through escapePacket first where it goes out
// through sendRaw.
Bytes response(const Bytes& data)
{
    Bytes frame;
    AppendReadResponse(frame, 0x80, data.data(), data.size());
    return frame;
}

Bytes event(std::uint32_t id)
{
    Bytes frame;
    AppendEvent(frame, id);
    return frame;
}

// Each test gets a fresh pseudo-terminal pair and opens the device on its slave end in SetUp.
// Members are built in declaration order, so the pty exists before the device opens it, and
// connection is bound to that same device.
class SerialLink : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(device->open(QString::fromStdString(pty.slavePath())), TARGET_OK);
    }

    vtest::PtyPair pty;
    std::shared_ptr<DebugHostDevice> device = std::make_shared<DebugHostDevice>();
    LocalConnection connection{device};
};

// The protocol's own examples, checked byte for byte on the wire.
TEST_F(SerialLink, GoldenFrames)
{
    // Each case pairs a call on the connection with the exact bytes the scripted target must see
    // and the bytes it sends back. An empty wire means the call sends nothing, as for the event
    // wait. An empty answer means the target stays silent, as for the writes.
    struct Case {
        const char* name;
        std::function<void(LocalConnection&)> call;
        Bytes wire;   // what the host must send; empty: nothing
        Bytes answer; // what the target sends back, as on the wire
    };
    const Case cases[] = {
        {"read32 of 0x01A24000",
         [](LocalConnection& c) {
             unsigned int value = 0;
             EXPECT_EQ(c.read32(0x01A24000, value, 1000), TARGET_OK);
             EXPECT_EQ(value, 0x12345678u);
         },
         {0xAD, 0x00, 0x07, 0xFF, 0x02, 0x00, 0x40, 0xA2, 0x01, 0x80, 0x9E},
         {0xAD, 0x00, 0x06, 0xFF, 0x80, 0x78, 0x56, 0x34, 0x12, 0x77}},
        {"one-byte read of address 0 answered with 0x5A",
         [](LocalConnection& c) {
             unsigned char value = 0;
             EXPECT_EQ(c.readInternal8(0, value, 1000), TARGET_OK);
             EXPECT_EQ(value, 0x5A);
         },
         {0xAD, 0x00, 0x07, 0xFF, 0x04, 0x00, 0x00, 0x00, 0x00, 0x80, 0x7B},
         {0xAD, 0x00, 0x03, 0xFF, 0x80, 0x5A, 0x25}},
        {"write32 of 0x11223344 to 0x12345678, 0x11 escaped",
         [](LocalConnection& c) { EXPECT_EQ(c.write32(0x12345678, 0x11223344, 1000), TARGET_OK); },
         {0xAD, 0x00, 0x0A, 0xFF, 0x82, 0x78, 0x56, 0x34, 0x12, 0x44, 0x33, 0x22, 0x5C, 0xEE, 0x31},
         {}},
        {"data byte 0x5C escaped",
         [](LocalConnection& c) { EXPECT_EQ(c.write8(0, 0x5C, 1000), TARGET_OK); },
         {0xAD, 0x00, 0x07, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x5C, 0xA3, 0x23},
         {}},
        {"checksum 0x11 escaped",
         [](LocalConnection& c) { EXPECT_EQ(c.write8(0, 0x6E, 1000), TARGET_OK); },
         {0xAD, 0x00, 0x07, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x6E, 0x5C, 0xEE},
         {}},
        {"data byte 0x13 escaped",
         [](LocalConnection& c) { EXPECT_EQ(c.write16(0x13000000, 0x1313, 1000), TARGET_OK); },
         {0xAD, 0x00, 0x08, 0xFF, 0x81, 0x00, 0x00, 0x00, 0x5C, 0xEC, 0x5C, 0xEC, 0x5C, 0xEC, 0x6D},
         {}},
        {"event 0x0000CAFE",
         [](LocalConnection& c) { EXPECT_EQ(c.waitOneEvent(0xCAFE, 1000), TARGET_OK); },
         {},
         {0xAD, 0x00, 0x06, 0xFF, 0x00, 0xFE, 0xCA, 0x00, 0x00, 0xCB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scripted target for each case reads one frame off the master side and compares its
        // raw bytes with the expected ones. It then sends the answer unchanged, so the escaping is
        // checked in both directions exactly as it appears on the line.
        ScriptedTarget target(pty, [&](TargetEnd& end) {
            if (!c.wire.empty()) {
                EXPECT_EQ(end.nextFrame().raw, c.wire);
            }
            if (!c.answer.empty()) {
                EXPECT_TRUE(end.sendRaw(c.answer));
            }
        });
        // The call runs on the test thread while the target runs its script. A read here blocks
        // until the target's answer arrives or its 1000 ms run out.
        c.call(connection);
    }
}

// However the answer to a read arrives, the read gets its value.
TEST_F(SerialLink, ReadSurvivesHowTheAnswerArrives)
{
    const Bytes answer = response({0x44, 0x33, 0x22, 0x11});
    const Bytes escapedAnswer = escapePacket(answer);
    // head ends after the first five escaped bytes. This splits the answer inside the frame, so
    // the connection must keep a partial frame across two reads of the line.
    const Bytes head(escapedAnswer.begin(), escapedAnswer.begin() + 5);
    const Bytes tail(escapedAnswer.begin() + 5, escapedAnswer.end());
    struct Case {
        const char* name;
        std::vector<Bytes> writes; // raw, a short gap between them
    };
    const Case cases[] = {
        {"in one piece", {escapedAnswer}},
        {"split", {head, tail}},
        {"after events", {concat({escapePacket(event(0x10)), escapePacket(event(0x20)), escapedAnswer})}},
        {"events and noise in between", {escapePacket(event(0x10)), {0x00, 0x42, 0x99}, head, tail}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTarget target(pty, [&](TargetEnd& end) {
            // The target first takes the host's read request. An empty frame would mean no request
            // arrived.
            EXPECT_FALSE(end.nextFrame().empty());
            for (const Bytes& bytes : c.writes) {
                EXPECT_TRUE(end.sendRaw(bytes));
                // The 5 ms gap makes it likely that each write reaches the host as its own read of
                // the line instead of being merged with the next one.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        unsigned int value = 0;
        EXPECT_EQ(connection.read32(0x100, value, 2000), TARGET_OK);
        // The answer bytes 44 33 22 11 are little-endian, so the value read is 0x11223344.
        EXPECT_EQ(value, 0x11223344u);
    }
}

// Responses carry no address: a response that comes after its read gave up is
// taken by the next read, as its own when the length fits, else as a mismatch.
// Either way the connection stays usable.
TEST_F(SerialLink, LateResponseAfterATimeout)
{
    struct Case {
        const char* name;
        std::function<int(LocalConnection&)> nextRead;
        int result;
    };
    unsigned int value32 = 0;
    unsigned short value16 = 0;
    const Case cases[] = {
        {"same length: delivered to the next read",
         [&](LocalConnection& c) { return c.read32(0x200, value32, 1000); }, TARGET_OK},
        {"other length: mismatch", [&](LocalConnection& c) { return c.read16(0x200, value16, 1000); },
         TARGET_ERR_RID_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target reads both requests before answering either. The single response therefore
        // reaches the line only after the 30 ms read has given up, while the second read is
        // waiting.
        ScriptedTarget target(pty, [&](TargetEnd& end) {
            EXPECT_FALSE(end.nextFrame().empty()); // the read that gives up
            EXPECT_FALSE(end.nextFrame().empty()); // the next read
            EXPECT_TRUE(end.send(response({0xEF, 0xBE, 0xAD, 0xDE})));
            vtest::MemoryModel memory;
            // After the late response the target serves memory. The read of 0x300 below then shows
            // that the connection still works after either a match or a mismatch.
            vtest::ServeMemory(end, memory);
        });
        unsigned int value = 0;
        // 30 ms is short enough that this read gives up before the target, which first waits for
        // the second request, sends anything.
        EXPECT_EQ(connection.read32(0x100, value, 30), TARGET_ERR_TIMEOUT);
        // The four-byte response fits read32 and is taken as its value, 0xDEADBEEF from EF BE AD
        // DE. read16 expects two bytes, so it reports TARGET_ERR_RID_MISMATCH.
        EXPECT_EQ(c.nextRead(connection), c.result);
        if (c.result == TARGET_OK) {
            EXPECT_EQ(value32, 0xDEADBEEFu);
        }
        EXPECT_EQ(connection.read32(0x300, value, 1000), TARGET_OK);
        EXPECT_EQ(value, LoadLe32(PatternBytes(0x300, 4).data()));
        // Closing ends the target's session; the next case starts a new one.
        device->close();
        target.join();
        // Reopening the same slave path gives the next case a fresh session with its own scripted
        // target.
        ASSERT_EQ(device->open(QString::fromStdString(pty.slavePath())), TARGET_OK);
    }
}

TEST_F(SerialLink, WriteBlockOf40000BytesIsTwoFrames)
{
    // The seed is fixed, so the 40000 data bytes are the same on every run.
    std::mt19937 random(11);
    Bytes data(40000);
    for (unsigned char& b : data)
        b = static_cast<unsigned char>(random());
    ScriptedTarget target(pty, [&](TargetEnd& end) {
        // 40000 bytes split as 32768 + 7232. Each frame is its data plus 10 bytes, and the length
        // field in bytes 1 and 2 counts the data plus 6.
        const unsigned int sizes[] = {32768, 7232};
        std::size_t offset = 0;
        for (unsigned int size : sizes) {
            const WireFrame frame = end.nextFrame();
            ASSERT_EQ(frame.frame.size(), size + 10u);
            EXPECT_EQ((frame.frame[1] << 8) | frame.frame[2], int(size + 6));
            EXPECT_EQ(frame.frame[4], CMD_WRITE32);
            // Byte 4 holds the command and bytes 5 to 8 the little-endian address. The address
            // advances by the size of each earlier frame, so it is 0x20000000 and then 0x20008000.
            EXPECT_EQ(LoadLe32(&frame.frame[5]), 0x20000000u + offset);
            // The data runs from byte 9 up to, but not including, the frame's last byte.
            EXPECT_TRUE(std::equal(frame.frame.begin() + 9, frame.frame.end() - 1, data.begin() + offset));
            offset += size;
        }
    });
    EXPECT_EQ(connection.writeBlock(0x20000000, data.data(), 40000, DEFAULT_TIMEOUT), TARGET_OK);
}

// The first response is sent only after all 128 requests of a batch arrived:
// a host that waited for answers between requests would time out.
TEST_F(SerialLink, ReadBlockOf1024BytesIsTwoBatchesOf128)
{
    ScriptedTarget target(pty, [&](TargetEnd& end) {
        vtest::MemoryModel memory;
        // At 4 bytes per word read, 1024 bytes take 256 requests, sent as two batches of 128.
        // Request i of batch b asks for 0x01000000 + 512 * b + 4 * i.
        for (std::uint32_t batch = 0; batch < 2; ++batch) {
            Bytes answers;
            for (std::uint32_t i = 0; i < 128; ++i) {
                // Each request gets 500 ms. The target collects all 128 requests before it answers
                // anything, so a host that waited for each answer before sending the next request
                // would leave this wait empty.
                const WireFrame request = end.nextFrame(500);
                ASSERT_FALSE(request.empty()) << "batch " << batch << ", request " << i;
                EXPECT_EQ(request.frame[4], CMD_READ32);
                EXPECT_EQ(LoadLe32(&request.frame[5]), 0x01000000u + 512 * batch + 4 * i);
                const Bytes answer = *memory.answer(request.frame);
                answers.insert(answers.end(), answer.begin(), answer.end());
            }
            // All 128 answers of the batch go out together in one write.
            EXPECT_TRUE(end.send(answers));
        }
    });
    Bytes buffer(1024);
    EXPECT_EQ(connection.readBlock(0x01000000, buffer.data(), 1024, 1000), TARGET_OK);
    EXPECT_EQ(buffer, PatternBytes(0x01000000, 1024));
}

TEST_F(SerialLink, OddSizesReadExactly)
{
    ScriptedTarget target(pty, [&](TargetEnd& end) {
        vtest::MemoryModel memory;
        vtest::ServeMemory(end, memory);
    });
    // Sizes that are not multiples of four, read from the odd address 0x5003, exercise the partial
    // words at both ends of a block. The 4 extra bytes of 0xE5 after the read area must stay
    // untouched.
    for (unsigned int size : {1u, 3u, 6u, 515u}) {
        SCOPED_TRACE(size);
        Bytes buffer(size + 4, 0xE5);
        EXPECT_EQ(connection.readBlock(0x5003, buffer.data(), size, 1000), TARGET_OK);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), PatternBytes(0x5003, size));
        EXPECT_EQ(Bytes(buffer.begin() + size, buffer.end()), Bytes(4, 0xE5));
    }
    // Closing the device ends the ServeMemory session, so the target's script can finish.
    device->close(); // ends the target's session
}

TEST_F(SerialLink, EventsComeBetweenReadResponses)
{
    ScriptedTarget target(pty, [&](TargetEnd& end) {
        vtest::MemoryModel memory;
        // This event is sent before any request, so the first wait below finds it.
        EXPECT_TRUE(end.send(event(0x30)));
        for (int i = 0; i < 3; ++i) {
            const WireFrame request = end.nextFrame();
            ASSERT_FALSE(request.empty());
            // Each answer shares its write with an event sent in front of it: 0x40 for the first
            // read, 0x41 for the second, and so on. The read must pass over the event and still
            // deliver its value.
            EXPECT_TRUE(end.send(concat({event(0x40 + i), *memory.answer(request.frame)})));
        }
        EXPECT_TRUE(end.send(event(0x50)));
    });
    unsigned int event = 0;
    EXPECT_EQ(connection.waitAnyEvent({0x30}, event, 1000), TARGET_OK);
    for (std::uint32_t i = 0; i < 3; ++i) {
        unsigned int value = 0;
        EXPECT_EQ(connection.read32(0x40 * i, value, 1000), TARGET_OK);
        EXPECT_EQ(value, LoadLe32(PatternBytes(0x40 * i, 4).data()));
    }
    // The events that came with the responses were kept for the next waits, in order.
    for (unsigned int expected : {0x40u, 0x41u, 0x42u, 0x50u}) {
        // An empty list takes the next stored event. The events therefore come back in arrival
        // order: the three that came with the reads, then 0x50.
        EXPECT_EQ(connection.waitAnyEvent({}, event, 1000), TARGET_OK);
        EXPECT_EQ(event, expected);
    }
}

// The target side disappears, before an operation or while it waits for an
// answer: the operation fails with an I/O error at once instead of waiting out
// its time-out.
TEST(SerialLinkLost, TargetGone)
{
    // goneAfterTheRequest chooses when the master end closes. When false, it closes before the
    // call. When true, it closes after the target has seen the request, so the call is already
    // waiting for its answer.
    struct Case {
        const char* name;
        std::function<int(LocalConnection&)> call;
        bool goneAfterTheRequest;
    };
    Bytes buffer(4096);
    unsigned int value = 0;
    // Every time-out is 60000 ms. A call that waited its time-out out instead of failing at once
    // with TARGET_ERR_IO would be plain from the run time.
    const Case cases[] = {
        {"read32 waiting", [&](LocalConnection& c) { return c.read32(0, value, 60000); }, true},
        {"readBlock waiting", [&](LocalConnection& c) { return c.readBlock(0, buffer.data(), 4096, 60000); }, true},
        {"read32", [&](LocalConnection& c) { return c.read32(0, value, 60000); }, false},
        {"writeBlock", [&](LocalConnection& c) { return c.writeBlock(0, buffer.data(), 4096, 60000); }, false},
        {"waitOneEvent", [&](LocalConnection& c) { return c.waitOneEvent(1, 60000); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own pty, device and connection, because a closed master end cannot
        // serve the next case.
        vtest::PtyPair pty;
        auto device = std::make_shared<DebugHostDevice>();
        ASSERT_EQ(device->open(QString::fromStdString(pty.slavePath())), TARGET_OK);
        LocalConnection connection(device);
        if (!c.goneAfterTheRequest)
            pty.closeMaster();
        ScriptedTarget target(pty, [&](TargetEnd& end) {
            if (!c.goneAfterTheRequest)
                return;
            EXPECT_FALSE(end.nextFrame().empty());
            end.pty().closeMaster();
        });
        EXPECT_EQ(c.call(connection), TARGET_ERR_IO);
    }
}

TEST_F(SerialLink, CloseFromAnotherThreadEndsAWait)
{
    // The waiter thread blocks in waitOneEvent with a 60 s time-out. The 20 ms pause gives it time
    // to start waiting before close runs on this thread.
    int result = 0;
    std::thread waiter([&] { result = connection.waitOneEvent(1, 60000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    device->close();
    waiter.join();
    // A close during the wait ends it with TARGET_ERR_NO_DEVICE, not with an I/O error or a
    // time-out.
    EXPECT_EQ(result, TARGET_ERR_NO_DEVICE);
}

} // namespace
