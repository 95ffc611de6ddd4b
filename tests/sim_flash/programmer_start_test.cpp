/*
 * Tests of how the flash programmer starts. StartTest skips the fixture's automatic start, so each
 * case calls startProgrammer itself. The cases check that a programmer publishes its mailbox
 * record by writing a new map table or filling the flash-access slot of an existing one. They also
 * check that a start fault yields START_FAILED or no event and leaves a programmer that ignores
 * posted commands.
 */
#include "tests/sim_flash/programmer_fixture.h"

namespace vsim::test {
namespace {

// The record's physical address. Its kseg1 form is what gets published.
constexpr std::uint32_t SRAM_RECORD = PROGRAMMER_RECORD_ADDRESS;

class StartTest : public ProgrammerTest {
protected:
    // Empty on purpose: the base SetUp would start the programmer and consume the start event
    // before the case could set faults.
    void SetUp() override {} // each case starts the programmer itself
};

TEST_F(StartTest, PublishesItsMailboxThroughANewMapTable)
{
    startProgrammer();
    ASSERT_EQ(events.next(), FPC_EVENT_STARTED);
    const std::uint32_t table = memory.word(MAP_TABLE_POINTER_ADDRESS);
    // The top three bits 101 mark a kseg1 pointer, so the table is written in place of the pointer
    // that was there.
    EXPECT_EQ(table >> 29, 5u) << "published as a kseg1 address";
    EXPECT_EQ(memory.word(table + MAP_FLASH_ACCESS_SLOT), Kseg1Address(SRAM_RECORD));
    // Offsets 44 and 48 of the record hold the two buffer addresses, as kseg1 pointers.
    EXPECT_EQ(memory.word(SRAM_RECORD + 44), Kseg1Address(PROGRAMMER_BUFFER_ADDRESS[0]));
    EXPECT_EQ(memory.word(SRAM_RECORD + 48), Kseg1Address(PROGRAMMER_BUFFER_ADDRESS[1]));
    EXPECT_EQ(memory.word(SRAM_RECORD + 4), 0u) << "slots start empty";
    EXPECT_EQ(programmer->log().size(), 1u);
    // Start adds one log entry, and that entry has slot -1.
    EXPECT_EQ(programmer->log()[0].slot, -1);
}

TEST_F(StartTest, FillsTheFlashAccessSlotOfTheMapTableAlreadyThere)
{
    // A table the firmware already set up. The programmer must reuse it instead of writing a new
    // one.
    const std::uint32_t table = 0x81C02000;
    memory.setWord(MAP_TABLE_POINTER_ADDRESS, table);
    memory.setWord(table + 0x40, 0x81C03000); // memd version record of the firmware
    startProgrammer();
    ASSERT_EQ(events.next(), FPC_EVENT_STARTED);
    EXPECT_EQ(memory.word(MAP_TABLE_POINTER_ADDRESS), table);
    EXPECT_EQ(memory.word(table + MAP_FLASH_ACCESS_SLOT), FlashProgrammer::recordAddress());
    // Only MAP_FLASH_ACCESS_SLOT is written, so the word at 0x40 keeps its value.
    EXPECT_EQ(memory.word(table + 0x40), 0x81C03000u) << "other slots keep their records";
}

TEST_F(StartTest, StartFaults)
{
    struct Case {
        ProgrammerFaults::Start fault;
        std::optional<std::uint32_t> event;
    };
    // Each pass calls startProgrammer again, which replaces and destroys the programmer of the
    // previous pass.
    for (const Case& c : {Case{ProgrammerFaults::Start::Fail, FPC_EVENT_START_FAILED},
                          Case{ProgrammerFaults::Start::Silent, std::nullopt}}) {
        ProgrammerFaults faults;
        faults.start = c.fault;
        startProgrammer(faults);
        EXPECT_EQ(events.next(std::chrono::milliseconds(50)), c.event);
        EXPECT_FALSE(programmer->isRunning());
        // The END command is posted like any other, so silence proves that the stopped programmer
        // ignores mailbox writes.
        post(0, {FPC_CMD_END});
        EXPECT_EQ(events.next(std::chrono::milliseconds(50)), std::nullopt) << "a programmer that did not start takes no command";
    }
}

} // namespace
} // namespace vsim::test
