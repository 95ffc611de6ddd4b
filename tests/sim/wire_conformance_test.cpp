// The memory-access protocol as the target answers it, byte for byte on the line.

#include "sim_fixture.h"

#include "link/frame.h"
#include "link/memory_access.h"
#include "sim/chip/chip_registers.h"
#include "tests/support/chip_family_name.h"

namespace vsim_test {
namespace {

using namespace vsim;

// A word of simulated SRAM that the tests use as scratch for write-then-read round trips. Frames
// whose address bytes are 00 20 C0 A1 point at it in little-endian order.
constexpr std::uint32_t SRAM_WORD = 0xA1C02000;

// Each value is narrowed to unsigned char, so an entry above 0xFF would wrap.
Bytes Hex(std::initializer_list<unsigned> bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

struct ChipIdCase {
    ChipFamily chip;
    Bytes response; // the whole answer to the golden read32 of the chip id register
};

class ChipIdTest : public SimTest, public ::testing::WithParamInterface<ChipIdCase> {};

// The request goes out through sendRaw, so the line carries exactly these bytes with no escaping
// added by the host. The module's logs of raw received and sent bytes are checked alongside the
// decoded frame.
TEST_P(ChipIdTest, GoldenRead32OfChipIdIsAnsweredWithTheFamilysId)
{
    ModuleOptions options;
    options.chip = GetParam().chip;
    start(options);
    const Bytes request = Hex({0xAD, 0x00, 0x07, 0xFF, 0x02, 0x00, 0x40, 0xA2, 0x01, 0x80, 0x9E});
    host->sendRaw(request);
    const auto frame = host->receiveFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, GetParam().response);
    // wireSent must equal the decoded frame, so these responses went out with nothing escaped even
    // on an XON/XOFF line.
    EXPECT_EQ(module->wireReceived(), request);
    EXPECT_EQ(module->wireSent(), GetParam().response);
}

INSTANTIATE_TEST_SUITE_P(
    Families, ChipIdTest,
    ::testing::Values(ChipIdCase{ChipFamily::Chip8809, Hex({0xAD, 0x00, 0x06, 0xFF, 0x80, 0x01, 0x00, 0x09, 0x88, 0xFF})},
                      ChipIdCase{ChipFamily::Chip8826, Hex({0xAD, 0x00, 0x06, 0xFF, 0x80, 0x01, 0x00, 0x09, 0x08, 0x7F})},
                      ChipIdCase{ChipFamily::Chip8955, Hex({0xAD, 0x00, 0x06, 0xFF, 0x80, 0x01, 0x80, 0x9C, 0x80, 0xE2})},
                      ChipIdCase{ChipFamily::Chip8955U01,
                                 Hex({0xAD, 0x00, 0x06, 0xFF, 0x80, 0x00, 0x80, 0x9C, 0x80, 0xE3})}),
    ChipCaseName());

using WireTest = SimTest;

// The golden write targets an address nothing backs, so it can only be judged by the silent read
// that follows. The value itself is then checked through SRAM.
TEST_F(WireTest, EscapedWriteTakesEffectAndTheAnswerGoesOutEscaped)
{
    start();
    // The golden write32 of 0x11223344 to 0x12345678: nothing backs that address...
    const Bytes golden = Hex({0xAD, 0x00, 0x0A, 0xFF, 0x82, 0x78, 0x56, 0x34, 0x12, 0x44, 0x33, 0x22, 0x11, 0x31});
    const Bytes escaped = escapePacket(golden);
    // The single 0x11 byte becomes 0x5C 0xEE, and every other byte passes through unchanged.
    EXPECT_EQ(escaped, Hex({0xAD, 0x00, 0x0A, 0xFF, 0x82, 0x78, 0x56, 0x34, 0x12, 0x44, 0x33, 0x22, 0x5C, 0xEE, 0x31}));
    host->sendRaw(escaped);
    // The short SILENCE_MS timeout keeps this quick: an unbacked address gets no answer, so the
    // optional stays empty.
    EXPECT_FALSE(host->read32(0x12345678, SILENCE_MS));
    // ... so the same value goes to SRAM, and reads back through the escapes both ways.
    host->write32(SRAM_WORD, 0x11223344);
    // The logs are cleared after the write so that wireSent holds only the read's response.
    module->clearWireLogs();
    EXPECT_EQ(host->read32(SRAM_WORD), 0x11223344u);
    // Response AD 00 06 FF 80 44 33 22 11 3B with the 0x11 escaped.
    EXPECT_EQ(module->wireSent(), Hex({0xAD, 0x00, 0x06, 0xFF, 0x80, 0x44, 0x33, 0x22, 0x5C, 0xEE, 0x3B}));
}

TEST_F(WireTest, EveryEscapedByteValueSurvivesTheRoundTrip)
{
    start();
    // The value's four bytes are 0x11, 0xAD, 0x13 and 0x5C, so the response payload carries each
    // of them.
    host->write32(SRAM_WORD, 0x5C13AD11);
    module->clearWireLogs();
    EXPECT_EQ(host->read32(SRAM_WORD), 0x5C13AD11u);
    const Bytes sent = module->wireSent();
    // This only rules out raw XON and XOFF values; it does not check what they were replaced with.
    for (unsigned char b : sent)
        EXPECT_TRUE(b != FRAME_XON && b != FRAME_XOFF) << "raw flow-control byte on an XON/XOFF line";
}

TEST_F(WireTest, WithoutFlowControlNothingIsEscaped)
{
    // With XON/XOFF off, the 0x11 byte that the earlier test saw escaped must appear raw in the
    // response.
    start({}, /*xonxoff=*/false);
    host->write32(SRAM_WORD, 0x11223344);
    module->clearWireLogs();
    EXPECT_EQ(host->read32(SRAM_WORD), 0x11223344u);
    EXPECT_EQ(module->wireSent(), Hex({0xAD, 0x00, 0x06, 0xFF, 0x80, 0x44, 0x33, 0x22, 0x11, 0x3B}));
}

TEST_F(WireTest, OneByteResponseIsTheGoldenFrame)
{
    start();
    // A one-byte write first gives the read a known value, 0x5A.
    host->sendFrame(Frame({0xFF, CMD_WRITE8, 0x00, 0x20, 0xC0, 0xA1, 0x5A}));
    module->clearWireLogs();
    // The last payload byte, 0x80, is the request id, and the expected response echoes it right
    // after the flow id.
    host->sendFrame(Frame({0xFF, CMD_READ8, 0x00, 0x20, 0xC0, 0xA1, 0x80}));
    const auto frame = host->receiveFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, Hex({0xAD, 0x00, 0x03, 0xFF, 0x80, 0x5A, 0x25}));
}

TEST_F(WireTest, EveryRequestCodeIsServed)
{
    start();
    // The 16-bit write, the 8-bit write and the block write together fill bytes 0x81C02000 to
    // 0x81C02005. That is why the read32 sees 0x78561234 and the 5-byte block read from 0x81C02001
    // sees 12 56 78 9A BC.
    host->sendFrame(Frame({0xFF, CMD_WRITE16, 0x00, 0x20, 0xC0, 0x81, 0x34, 0x12}));
    host->sendFrame(Frame({0xFF, CMD_WRITE8, 0x02, 0x20, 0xC0, 0x81, 0x56}));
    host->writeBlock(0x81C02003, {0x78, 0x9A, 0xBC}); // a block write: any size, any alignment
    EXPECT_EQ(host->read32(0x81C02000), 0x78561234u);
    const auto block = host->readBlock(0x81C02001, 5);
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, Hex({0x12, 0x56, 0x78, 0x9A, 0xBC}));

    // A read16 with request id 0x33 of the bytes at 0x81C02002, which hold 0x56 and 0x78 after the
    // writes above.
    host->sendFrame(Frame({0xFF, CMD_READ16, 0x02, 0x20, 0xC0, 0x81, 0x33}));
    auto frame = host->receiveFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, Frame({0xFF, 0x33, 0x56, 0x78})) << "the response carries the request's id";

    // On a freshly started module no monitor-entry step has touched CFG yet, and it reads 0x03.
    EXPECT_EQ(host->readInternal8(DEBUG_HOST_CFG), 0x03);
    host->writeInternal8(DEBUG_HOST_P2H_STATUS, 0x42);
    EXPECT_EQ(host->readInternal8(DEBUG_HOST_P2H_STATUS), 0x42);
}

// With a 1 MiB flash, the addresses 0x88100000 and 0xA8F00000 lie 0x100000 and 0xF00000 into their
// windows. They must still read the start of the flash, because the contents repeat every flash
// size.
TEST_F(WireTest, FlashWindowRepeatsTheFlashInEveryAlias)
{
    ModuleOptions options;
    options.flashSize = 0x100000;
    start(options);
    for (std::uint32_t address : {0x08000000u, 0x88000000u, 0xA8000000u, 0x88100000u, 0xA8F00000u})
        EXPECT_EQ(host->read32(address), BOOT_MAGIC) << std::hex << address;
    host->write32(0x88000000, 0); // the flash is not written through the bus
    EXPECT_EQ(host->read32(0x88000000), BOOT_MAGIC);
}

struct SilentCase {
    const char* name;
    Bytes frame; // sent as is (escaped on the line)
};

class UnansweredTest : public SimTest, public ::testing::WithParamInterface<SilentCase> {};

// A known value is written, the bad frame is sent and silence is required, then the value is read
// back. A correct answer shows that the parser recovered and that the bad frame changed nothing at
// SRAM_WORD.
TEST_P(UnansweredTest, GetsNoAnswerAndTheLinkStaysUsable)
{
    start();
    host->write32(SRAM_WORD, 0xCAFE0001);
    host->sendFrame(GetParam().frame);
    EXPECT_TRUE(host->silentFor()) << GetParam().name;
    EXPECT_EQ(host->read32(SRAM_WORD), 0xCAFE0001u) << GetParam().name;
}

// Overwrites the final byte, the checksum that Frame appended, with the given value.
Bytes WithChecksum(Bytes frame, unsigned char checksum)
{
    frame.back() = checksum;
    return frame;
}

// Each case's name states what keeps its frame from being answered; the last case shows that a
// valid SRAM write32 also gets no reply.
INSTANTIATE_TEST_SUITE_P(
    Requests, UnansweredTest,
    ::testing::Values(
        SilentCase{"unknown code", Frame({0xFF, 0x05, 0x00, 0x20, 0xC0, 0xA1, 0x80})},
        SilentCase{"read32 one byte too long", Frame({0xFF, CMD_READ32, 0x00, 0x20, 0xC0, 0xA1, 0x80, 0x00})},
        SilentCase{"read32 without request id", Frame({0xFF, CMD_READ32, 0x00, 0x20, 0xC0, 0xA1})},
        SilentCase{"request id 0", Frame({0xFF, CMD_READ32, 0x00, 0x20, 0xC0, 0xA1, 0x00})},
        SilentCase{"misaligned read32", Frame({0xFF, CMD_READ32, 0x02, 0x20, 0xC0, 0xA1, 0x80})},
        SilentCase{"unbacked address", Frame({0xFF, CMD_READ32, 0x78, 0x56, 0x34, 0x12, 0x80})},
        SilentCase{"unknown register", Frame({0xFF, CMD_READ32, 0x10, 0x00, 0xA0, 0x01, 0x80})},
        SilentCase{"SRAM end crossed", Frame({0xFF, CMD_READ_BLOCK, 0xFC, 0xFF, 0xC0, 0x81, 0x80, 0x00, 0x08})},
        SilentCase{"unknown internal register", Frame({0xFF, CMD_READ_INTERNAL8, 0x02, 0x00, 0x00, 0x00, 0x80})},
        SilentCase{"block read of 0 bytes", Frame({0xFF, CMD_READ_BLOCK, 0x00, 0x20, 0xC0, 0xA1, 0x80, 0x00, 0x00})},
        SilentCase{"another flow id", Frame({0xFE, CMD_READ32, 0x00, 0x20, 0xC0, 0xA1, 0x80})},
        SilentCase{"wrong checksum", WithChecksum(Frame({0xFF, CMD_READ32, 0x00, 0x20, 0xC0, 0xA1, 0x80}), 0x00)},
        SilentCase{"write to SRAM is not acknowledged", Frame({0xFF, CMD_WRITE32, 0x04, 0x20, 0xC0, 0xA1, 1, 2, 3, 4})}),
    [](const auto& info) {
        // Makes a legal test name by replacing every non-alphanumeric character with an
        // underscore; for example, "request id 0" becomes request_id_0.
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST_F(WireTest, EventFrameHasTheDocumentedForm)
{
    start();
    // The reads inside Perform consume their own answers and the writes get none, so the first
    // frame left to receive must be the event.
    for (Step step : HOST_MODE_SEQUENCE)
        Perform(*host, step);
    const auto frame = host->receiveFrame();
    ASSERT_TRUE(frame);
    // AD 00 06 FF 00 <id little-endian> checksum, for event 0xFF000001.
    EXPECT_EQ(*frame, Hex({0xAD, 0x00, 0x06, 0xFF, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x01}));
}

} // namespace
} // namespace vsim_test
