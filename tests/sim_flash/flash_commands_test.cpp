/*
 * Exercises the simulated flash programmer's commands through the ProgrammerTest fixture. Each
 * test seeds flash and the RAM buffers, runs commands in slot 0 or 1, and checks the event a
 * command ends with, the resulting flash and buffer bytes, and sometimes the programmer's log. In
 * these tests, 0xF0 and 0xF1 follow success in slots 0 and 1, and 0xE0 and 0xE1 follow failure.
 * run waits for the event, while post only submits the command.
 */
#include "link/fcs.h"
#include "tests/sim_flash/programmer_fixture.h"

namespace vsim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

class FlashCommandTest : public ProgrammerTest {};

TEST_F(FlashCommandTest, EraseProgramWritesOnlyTheMaskedSubBlocksAlternatingSlots)
{
    // Old content everywhere, stale data in the buffers: unmasked sub-blocks must
    // come out erased, not programmed from whatever the buffer held.
    flash.setRaw(0, Bytes(0x20000, 0x00));
    const Bytes chunk = Pattern(0x10000, 3);
    fillBuffer(0, 0, chunk);
    // Slot 1's buffer holds a different pattern (seed 9), so a command that read the wrong buffer
    // would show up in the flash bytes.
    fillBuffer(1, 0, Pattern(0x10000, 9));

    // Mask 0x000A has only bits 1 and 3 set. Of the sixteen 4 KiB sub-blocks in 64 KiB, only those
    // two are programmed from the buffer, and the other fourteen end up erased to 0xFF.
    ASSERT_EQ(run(0, {FPC_CMD_ERASE_PROGRAM, 0x00000, buffer(0), 0x10000, 0x000A}), 0xF0u);
    // A 4 KiB range with mask 0xFFFF selects all sixteen of its 256-byte sub-blocks, so the whole
    // chunk is programmed.
    ASSERT_EQ(run(1, {FPC_CMD_ERASE_PROGRAM, 0x10000, buffer(1), 0x1000, 0xFFFF}), 0xF1u);

    for (std::uint32_t i = 0; i < 16; ++i) {
        const std::uint32_t at = i * 0x1000;
        const bool masked = i == 1 || i == 3;
        const Bytes expected = masked ? Bytes(chunk.begin() + at, chunk.begin() + at + 0x1000) : Bytes(0x1000, 0xFF);
        EXPECT_EQ(flashBytes(at, 0x1000), expected) << "sub-block " << i;
    }
    const Bytes second = Pattern(0x1000, 9);
    EXPECT_EQ(flashBytes(0x10000, 0x1000), second) << "a 4 KiB chunk has sub-blocks of 256 bytes";
    // The second command's range ends at 0x11000, so from there on the old zeros remain.
    EXPECT_EQ(flashBytes(0x11000, 0x1000), Bytes(0x1000, 0x00)) << "outside the range nothing changes";

    const auto log = programmer->log();
    // Five entries: the two commands and their two events are log[1] to log[4], and log[0] comes
    // before the first command.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1].kind, ProgrammerLogEntry::Command);
    EXPECT_EQ(log[1].slot, 0);
    EXPECT_EQ(log[1].code, FPC_CMD_ERASE_PROGRAM);
    EXPECT_EQ(log[1].ramAddress, buffer(0));
    EXPECT_EQ(log[1].size, 0x10000u);
    EXPECT_EQ(log[1].mask, 0x000Au);
    EXPECT_EQ(log[2].kind, ProgrammerLogEntry::Event);
    EXPECT_EQ(log[2].code, 0xF0u);
    EXPECT_EQ(log[3].slot, 1);
    EXPECT_EQ(log[3].flashOffset, 0x10000u);
    EXPECT_EQ(log[4].slot, 1);
    EXPECT_EQ(log[4].code, 0xF1u);
}

TEST_F(FlashCommandTest, EraseLeavesNeighboursAlone)
{
    // The erase runs from 0x1000 for 0x1F000 bytes and ends at 0x20000, so the sectors at 0x0000
    // and 0x20000 must keep their 0x5A fill.
    flash.setRaw(0, Bytes(0x30000, 0x5A));
    ASSERT_EQ(run(1, {FPC_CMD_ERASE, 0x1000, buffer(1), 0x1F000}), 0xF1u);
    EXPECT_EQ(flashBytes(0x0000, 0x1000), Bytes(0x1000, 0x5A));
    EXPECT_EQ(flashBytes(0x1000, 0x1F000), Bytes(0x1F000, 0xFF));
    EXPECT_EQ(flashBytes(0x20000, 0x1000), Bytes(0x1000, 0x5A));
}

TEST_F(FlashCommandTest, OverwriteAndFactoryWriteKeepTheRestOfTheirSectors)
{
    // Three sectors of old data, from 0x3FC000 up to 0x3FF000.
    const Bytes old = Pattern(0x3000, 1);
    flash.setRaw(0x3FC000, old);

    const Bytes patch = Pattern(0x30, 77);
    fillBuffer(0, 0, patch);
    // The 0x30-byte patch at 0x3FCFF0 straddles the sector boundary at 0x3FD000, so both sectors
    // must keep every other byte; the patch sits at offset 0xFF0 in the expected copy.
    ASSERT_EQ(run(0, {FPC_CMD_OVERWRITE, 0x3FCFF0, buffer(0), std::uint32_t(patch.size())}), 0xF0u);
    Bytes expected = old;
    std::copy(patch.begin(), patch.end(), expected.begin() + 0xFF0);

    const Bytes block = Pattern(FPC_FACTORY_BLOCK_SIZE, 200);
    fillBuffer(1, 0, block);
    // The factory block at 0x3FE200 lands at offset 0x2200 of the expected copy.
    ASSERT_EQ(run(1, {FPC_CMD_FACT_WRITE, 0x3FE200, buffer(1)}), 0xF1u);
    std::copy(block.begin(), block.end(), expected.begin() + 0x2200);
    EXPECT_EQ(flashBytes(0x3FC000, 0x3000), expected);

    ASSERT_EQ(run(0, {FPC_CMD_OVERWRITE, 0x3FC000, buffer(0), 0}), 0xF0u) << "an empty overwrite is harmless";
    EXPECT_EQ(flashBytes(0x3FC000, 0x3000), expected);
}

TEST_F(FlashCommandTest, FactoryReadFillsTheBuffer)
{
    const Bytes block = Pattern(FPC_FACTORY_BLOCK_SIZE, 42);
    flash.setRaw(0x3FE000, block);
    // The factory read copies flash into buffer(1); memory.read then fetches it back out of RAM
    // for comparison.
    ASSERT_EQ(run(1, {FPC_CMD_FACT_READ, 0x3FE000, buffer(1)}), 0xF1u);
    Bytes inRam(FPC_FACTORY_BLOCK_SIZE);
    ASSERT_TRUE(memory.read(buffer(1), inRam.data(), inRam.size()));
    EXPECT_EQ(inRam, block);
}

// One list entry as it sits in a buffer: three 32-bit words, 12 bytes per entry.
struct FcsEntry {
    std::uint32_t offset, length, fcs;
};

// Entry i occupies 12*i to 12*i+11 bytes from `at`; for example, the third entry's fcs word is at
// at+32.
void WriteFcsList(TestMemory& memory, std::uint32_t at, const std::vector<FcsEntry>& entries)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        memory.setWord(at + std::uint32_t(i) * 12, entries[i].offset);
        memory.setWord(at + std::uint32_t(i) * 12 + 4, entries[i].length);
        memory.setWord(at + std::uint32_t(i) * 12 + 8, entries[i].fcs);
    }
}

TEST_F(FlashCommandTest, CheckFcsWritesTheComputedValueIntoFailingEntries)
{
    Bytes content = Pattern(0x10000, 5);
    flash.setRaw(0x20000, content);
    const std::uint32_t good0 = FCSCalculate(content.data(), 0x8000);
    const std::uint32_t good1 = FCSCalculate(content.data() + 0x8000, 0x8000);

    WriteFcsList(memory, buffer(0), {{0x20000, 0x8000, good0}, {0x28000, 0x8000, good1}});
    EXPECT_EQ(run(0, {FPC_CMD_CHECK_FCS, 0, buffer(0), 2}), 0xF0u);

    // The second entry is off by one bit, and the third covers four bytes at 0x30000 that setRaw
    // never wrote, which read as erased 0xFF. Both mismatch, so the slot ends with 0xE1.
    WriteFcsList(memory, buffer(1), {{0x20000, 0x8000, good0}, {0x28000, 0x8000, good1 ^ 1}, {0x30000, 4, 0}});
    EXPECT_EQ(run(1, {FPC_CMD_CHECK_FCS, 0, buffer(1), 3}), 0xE1u);
    // The fcs words of entries 0, 1 and 2 are at +8, +20 and +32.
    EXPECT_EQ(memory.word(buffer(1) + 8), good0) << "a matching entry is left alone";
    EXPECT_EQ(memory.word(buffer(1) + 20), good1);
    Bytes erased(4, 0xFF);
    EXPECT_EQ(memory.word(buffer(1) + 32), FCSCalculate(erased.data(), 4));
}

// Commands whose parameters make no sense fail with their slot's failure event and
// leave flash and buffer data untouched.
TEST_F(FlashCommandTest, SenselessCommandsFail)
{
    struct Case {
        const char* what;
        FPC_COMMAND_DATA_T command;
    };
    const std::uint32_t b0 = buffer(0);
    // Every case runs in slot 0. The cases naming buffer(1) or 0x81C00000 show that the RAM
    // address must be slot 0's own buffer.
    const Case cases[] = {
        {"unknown code", {0x77, 0, b0, 0x1000}},
        {"command word of 0", {0, 0, b0, 0x1000}},
        {"erase-program over the buffer", {FPC_CMD_ERASE_PROGRAM, 0, b0, PROGRAMMER_BUFFER_SIZE + 0x1000, 0xFFFF}},
        {"erase-program beyond the flash", {FPC_CMD_ERASE_PROGRAM, TEST_FLASH_SIZE, b0, 0x1000, 0xFFFF}},
        {"erase-program not on a sector", {FPC_CMD_ERASE_PROGRAM, 0x800, b0, 0x1000, 0xFFFF}},
        {"erase-program with a 17th sub-block", {FPC_CMD_ERASE_PROGRAM, 0, b0, 0x1000, 0x10000}},
        {"erase-program from the other slot's buffer", {FPC_CMD_ERASE_PROGRAM, 0, buffer(1), 0x1000, 0xFFFF}},
        {"erase-program from no buffer", {FPC_CMD_ERASE_PROGRAM, 0, 0x81C00000, 0x1000, 0xFFFF}},
        {"erase across the end", {FPC_CMD_ERASE, TEST_FLASH_SIZE - 0x1000, b0, 0x2000}},
        {"erase of part of a sector", {FPC_CMD_ERASE, 0, b0, 0x800}},
        {"overwrite over the buffer", {FPC_CMD_OVERWRITE, 0, b0, PROGRAMMER_BUFFER_SIZE + 1}},
        {"overwrite wrapping around", {FPC_CMD_OVERWRITE, 0xFFFFFF00, b0, 0x200}},
        {"fcs list longer than the buffer", {FPC_CMD_CHECK_FCS, 0, b0, 0x40000000}},
        {"fact read beyond the flash", {FPC_CMD_FACT_READ, TEST_FLASH_SIZE - 0x200, b0}},
        {"fact write beyond the flash", {FPC_CMD_FACT_WRITE, TEST_FLASH_SIZE, b0}},
        {"image data before image initial", {FPC_CMD_IMAGE_DATA, 0, b0, 0x100}},
        {"image program without an image", {FPC_CMD_IMAGE_PROGRAM, 0, b0, 4}},
    };
    // Known content sits at both ends of the flash, so a command that wrote either the first or
    // the last 8 KiB would show.
    const Bytes old = Pattern(0x2000, 11);
    flash.setRaw(0, old);
    flash.setRaw(TEST_FLASH_SIZE - 0x2000, old);
    const Bytes data = Pattern(0x2000, 99);
    fillBuffer(0, 0, data);
    for (const Case& c : cases) {
        // Each case is run in turn on the same flash and buffer, and each must end with slot 0's
        // failure event and leave both ends unchanged.
        EXPECT_EQ(run(0, c.command), 0xE0u) << c.what;
        EXPECT_EQ(flashBytes(0, 0x2000), old) << c.what;
        EXPECT_EQ(flashBytes(TEST_FLASH_SIZE - 0x2000, 0x2000), old) << c.what;
    }
    // Only the progress word of the image-program command is reset when it is taken.
    Bytes inRam(data.size() - 4);
    // Bytes from offset 4 onward must still hold `data` after all the cases; the first word is
    // left out of the comparison.
    ASSERT_TRUE(memory.read(buffer(0) + 4, inRam.data(), inRam.size()));
    EXPECT_EQ(inRam, Bytes(data.begin() + 4, data.end()));
    EXPECT_TRUE(programmer->isRunning()) << "the programmer goes on after bad input";
}

TEST_F(FlashCommandTest, CheckFcsEntriesMustStayInsideTheFlashAndThePieceLimit)
{
    // Three one-entry lists: one longer than FPC_FCS_PIECE_MAX, one running 4 bytes past the flash
    // end, and one whose offset plus length wraps past 2^32 (0xFFFFFFF0 + 0x20).
    const std::vector<std::vector<FcsEntry>> lists = {
        {{0, FPC_FCS_PIECE_MAX + 1, 0}},
        {{TEST_FLASH_SIZE - 4, 8, 0}},
        {{0xFFFFFFF0, 0x20, 0}},
    };
    for (const auto& list : lists) {
        WriteFcsList(memory, buffer(0), list);
        EXPECT_EQ(run(0, {FPC_CMD_CHECK_FCS, 0, buffer(0), 1}), 0xE0u);
        // The entry's fcs word at +8 was written as 0 and must still be 0.
        EXPECT_EQ(memory.word(buffer(0) + 8), 0u) << "nothing is written back for a list that makes no sense";
    }
}

TEST_F(FlashCommandTest, EndKeepsServingShutdownGoesSilent)
{
    // END finishes with 0xF0 and the programmer keeps running; SHUTDOWN in slot 1 stops it.
    EXPECT_EQ(run(0, {FPC_CMD_END}), 0xF0u);
    EXPECT_TRUE(programmer->isRunning());
    EXPECT_EQ(run(1, {FPC_CMD_SHUTDOWN}), 0xF1u);
    EXPECT_TRUE(programmer->isShutDown());
    post(0, {FPC_CMD_END});
    // After shutdown, a posted command must produce no event within 50 ms, so next returns
    // nullopt.
    EXPECT_EQ(events.next(std::chrono::milliseconds(50)), std::nullopt);
}

} // namespace
} // namespace vsim::test
