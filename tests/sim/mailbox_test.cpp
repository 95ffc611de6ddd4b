// The flash programmer reached through the wire: the core's integration of the
// programmer (its commands are tested on their own with the flash).

#include "sim_fixture.h"

#include "link/memory_access.h"
#include "sim/chip/chip_registers.h"

namespace vsim_test {
namespace {

using namespace vsim;

// Offset of the flash-access record's pointer in the map table, the command code the host posts,
// and the flash offset that every command here programs.
constexpr std::uint32_t FLASH_ACCESS_SLOT = 0xA4;
constexpr std::uint32_t ERASE_PROGRAM = 10;
constexpr std::uint32_t OFFSET = 0x10000;

class MailboxTest : public SimTest {
protected:
    // Starts the module and its programmer, then follows the map table to the flash-access record;
    // the words at +44 and +48 of that record are the addresses of the two data buffers.
    void SetUp() override
    {
        start();
        startProgrammer();
        const auto map = host->read32(MAP_TABLE_POINTER);
        ASSERT_TRUE(map);
        const auto record = host->read32(*map + FLASH_ACCESS_SLOT);
        ASSERT_TRUE(record);
        record_ = *record;
        const auto words = host->readBlock(record_, 60);
        ASSERT_TRUE(words);
        buffer_[0] = LoadLe32(words->data() + 44);
        buffer_[1] = LoadLe32(words->data() + 48);
    }

    // Posts FPC_CMD_ERASE_PROGRAM the way the host does (data, words 1..4, command
    // word last) and returns the event that answers it.
    std::uint32_t eraseProgram(int slot, const Bytes& data)
    {
        // Data first, then the four parameter words, then the command word, so the programmer sees
        // a complete command once the code appears.
        host->writeBlock(buffer_[slot], data);
        Bytes words;
        for (std::uint32_t w : {OFFSET, buffer_[slot], std::uint32_t(data.size()), 0xFFFFu}) {
            const Bytes le = Le32(w);
            words.insert(words.end(), le.begin(), le.end());
        }
        // Command slots are 20 bytes (five words) apart from record + 4: slot 0 at +4, slot 1 at
        // +24.
        const std::uint32_t command = record_ + 4 + 20 * std::uint32_t(slot);
        host->writeBlock(command + 4, words);
        host->write32(command, ERASE_PROGRAM);
        // Skips frames that are not events; 0 means no frame came.
        for (;;) {
            const auto frame = host->receiveFrame();
            std::uint32_t id = 0;
            if (!frame)
                return 0;
            if (IsEvent(*frame, id))
                return id;
        }
    }
    Bytes flashAt(std::uint32_t offset, std::size_t size)
    {
        // Reads the module's flash image directly, not over the wire.
        const Bytes all = module->flash();
        return Bytes(all.begin() + offset, all.begin() + offset + std::ptrdiff_t(size));
    }

    std::uint32_t record_ = 0;
    std::uint32_t buffer_[2] = {0, 0};
};

Bytes Pattern(std::size_t size)
{
    Bytes b(size);
    // Byte i is (i × 7 + 3) mod 256: 3, 10, 17 and so on.
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<unsigned char>(i * 7 + 3);
    return b;
}

TEST_F(MailboxTest, EraseProgramThroughTheWireLandsInFlash)
{
    const Bytes data = Pattern(0x1000);
    // 0xF0 answers a command in slot 0 that succeeded; 0xF1 does the same for slot 1.
    EXPECT_EQ(eraseProgram(0, data), 0xF0u);
    EXPECT_EQ(flashAt(OFFSET, data.size()), data);
    // The programmed bytes are also visible through the flash mapping at 0x88000000.
    EXPECT_EQ(host->readBlock(0x88000000 + OFFSET, 64), Bytes(data.begin(), data.begin() + 64));
    const std::vector<ProgrammerLogEntry> log = module->programmerLog();
    ASSERT_GE(log.size(), 3u); // start event, command, done event
    // The entry just before the done event is the command itself.
    const ProgrammerLogEntry& command = log[log.size() - 2];
    EXPECT_EQ(command.kind, ProgrammerLogEntry::Command);
    EXPECT_EQ(command.code, ERASE_PROGRAM);
    EXPECT_EQ(command.flashOffset, OFFSET);
    EXPECT_EQ(command.size, 0x1000u);
    EXPECT_EQ(command.mask, 0xFFFFu);
}

TEST_F(MailboxTest, FailedCommandFault)
{
    ASSERT_TRUE(module->addFault("fail-command:n=2"));
    EXPECT_EQ(eraseProgram(0, Pattern(0x1000)), 0xF0u);
    // Adding a fault of another kind does not reset the command count, so the second command gets
    // 0xE1 instead of 0xF1.
    ASSERT_TRUE(module->addFault("noise:every=1000")); // another kind of fault keeps the count going
    EXPECT_EQ(eraseProgram(1, Pattern(0x1000)), 0xE1u);
}

TEST_F(MailboxTest, StuckBitNeverTakes)
{
    ASSERT_TRUE(module->addFault("stuck-bit:offset=0x10001,mask=0x81"));
    EXPECT_EQ(eraseProgram(0, Bytes(0x1000, 0x00)), 0xF0u);
    // Programming zeros cannot clear the stuck bits 0x81 of byte 0x10001, so that byte reads 0x81.
    EXPECT_EQ(flashAt(OFFSET, 3), (Bytes{0x00, 0x81, 0x00}));
}

TEST_F(MailboxTest, TransientProgramErrorHealsOnTheNextPass)
{
    ASSERT_TRUE(module->addFault("program-error:count=1"));
    const Bytes data = Pattern(0x1000);
    // The failing pass still reports 0xF0, yet the flash differs; the count of 1 is spent, so the
    // second pass writes the data.
    EXPECT_EQ(eraseProgram(0, data), 0xF0u);
    EXPECT_NE(flashAt(OFFSET, data.size()), data);
    EXPECT_EQ(eraseProgram(1, data), 0xF1u);
    EXPECT_EQ(flashAt(OFFSET, data.size()), data);
}

} // namespace
} // namespace vsim_test
