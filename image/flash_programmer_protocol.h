#pragma once
// The mailbox protocol of the RAM-resident flash programmer: command codes, the
// command slot, the flash access record that holds two of them, the completion
// events and the layouts of the data the commands carry. Shared by the host side
// (FlashProgram) and by anything that plays the programmer. All words are
// little-endian 32-bit words in target RAM.

#include <cstdint>

enum FpcCommandCode : std::uint32_t {
    FPC_CMD_END = 4,
    FPC_CMD_CHECK_FCS = 5,
    FPC_CMD_ERASE_PROGRAM = 10,
    FPC_CMD_ERASE = 11,
    FPC_CMD_OVERWRITE = 13,
    FPC_CMD_FACT_READ = 14,
    FPC_CMD_FACT_WRITE = 15,
    FPC_CMD_SHUTDOWN = 16,
    FPC_CMD_IMAGE_INITIAL = 0x480000,
    FPC_CMD_IMAGE_DATA = 0x480001,
    FPC_CMD_IMAGE_VERIFY = 0x480002,
    FPC_CMD_IMAGE_PROGRAM = 0x480003,
};

// One command slot. The command word is written last: writing it hands the slot
// to the programmer.
struct FPC_COMMAND_DATA_T {
    std::uint32_t command = 0;
    std::uint32_t flashOffset = 0;
    std::uint32_t ramAddress = 0;
    std::uint32_t size = 0;
    std::uint32_t mask = 0; // sub-blocks to program, for FPC_CMD_ERASE_PROGRAM
};

// The flash access record: the programmer's two command slots and the addresses
// of their RAM data buffers. The other words are the programmer's own.
constexpr std::uint32_t FPC_RECORD_SIZE = 60;
constexpr std::uint32_t FPC_RECORD_SLOT_OFFSET[2] = {4, 24};
constexpr std::uint32_t FPC_RECORD_SLOT_SIZE = 20;
constexpr std::uint32_t FPC_RECORD_BUFFER_OFFSET[2] = {44, 48};
static_assert(sizeof(FPC_COMMAND_DATA_T) == FPC_RECORD_SLOT_SIZE);

// Events the programmer sends: once at its start, then one per command, by slot.
constexpr std::uint32_t FPC_EVENT_STARTED = 0xF0;
constexpr std::uint32_t FPC_EVENT_START_FAILED = 0xCE;
constexpr std::uint32_t FPC_EVENT_DONE[2] = {0xF0, 0xF1};
constexpr std::uint32_t FPC_EVENT_FAILED[2] = {0xE0, 0xE1};

// FCS list of FPC_CMD_CHECK_FCS and FPC_CMD_IMAGE_VERIFY: entries of (offset,
// length, expected FCS). A failed check leaves the computed FCS in the third word
// of every entry that differs.
constexpr std::uint32_t FPC_FCS_ENTRY_WORDS = 3;
constexpr std::uint32_t FPC_FCS_ENTRY_SIZE = FPC_FCS_ENTRY_WORDS * 4;
constexpr std::uint32_t FPC_FCS_ENTRY_FCS_OFFSET = 8;
constexpr std::uint32_t FPC_FCS_PIECE_MAX = 32768;

// FPC_CMD_ERASE_PROGRAM: bit i of the mask programs the i-th sixteenth of the chunk.
constexpr std::uint32_t FPC_SUB_BLOCKS = 16;

// FPC_CMD_FACT_READ / FPC_CMD_FACT_WRITE move one block of this size.
constexpr std::uint32_t FPC_FACTORY_BLOCK_SIZE = 1024;

// GPS receiver image: FPC_CMD_IMAGE_INITIAL carries four words (UART id, image
// size, clock out, power mode), FPC_CMD_IMAGE_DATA one piece of at most
// FPC_IMAGE_PIECE_MAX bytes, FPC_CMD_IMAGE_PROGRAM a progress word the programmer
// updates.
constexpr std::uint32_t FPC_IMAGE_INITIAL_SIZE = 16;
constexpr std::uint32_t FPC_IMAGE_PIECE_MAX = 0x10000;
constexpr std::uint32_t FPC_IMAGE_PROGRESS_SIZE = 4;
