#pragma once
// The flash programmer's mailbox as the host sees it: command codes, the 60-byte
// flash access record, the command slots and where the programmer keeps them in
// target RAM.

#include <cstdint>

namespace vsim {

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

// Events the programmer sends.
constexpr std::uint32_t FPC_EVENT_STARTED = 0xF0;
constexpr std::uint32_t FPC_EVENT_START_FAILED = 0xCE;
constexpr std::uint32_t FPC_EVENT_DONE[2] = {0xF0, 0xF1};
constexpr std::uint32_t FPC_EVENT_FAILED[2] = {0xE0, 0xE1};

// One command slot: five little-endian words, the command word first.
struct FpcCommand {
    std::uint32_t code = 0;
    std::uint32_t flashOffset = 0;
    std::uint32_t ramAddress = 0;
    std::uint32_t size = 0;
    std::uint32_t mask = 0;
};

// Flash access record (60 bytes). Words at 0 and 52..59 are the programmer's own:
// a marker and the size of each RAM buffer.
constexpr std::uint32_t FPC_RECORD_SIZE = 60;
constexpr std::uint32_t FPC_RECORD_MARKER_OFFSET = 0;
constexpr std::uint32_t FPC_RECORD_SLOT_OFFSET[2] = {4, 24};
constexpr std::uint32_t FPC_RECORD_SLOT_SIZE = 20;
constexpr std::uint32_t FPC_RECORD_BUFFER_OFFSET[2] = {44, 48};
constexpr std::uint32_t FPC_RECORD_BUFFER_SIZE_OFFSET = 52;
constexpr std::uint32_t FPC_RECORD_MARKER = 0x46504352; // "RCPF"

// Map table: its address is stored at MAP_TABLE_POINTER_ADDRESS; the flash access
// record's address sits in its slot at MAP_FLASH_ACCESS_SLOT.
constexpr std::uint32_t MAP_TABLE_POINTER_ADDRESS = 0x01C0027C;
constexpr std::uint32_t MAP_FLASH_ACCESS_SLOT = 0xA4;
constexpr std::uint32_t MAP_TABLE_SIZE = 0x100;

// The programmer lives in the last 16 KiB of internal SRAM (its own map table, used
// only when the running software left none, and its record); its two data buffers
// lie at the top of PSRAM. Addresses are physical; the record publishes kseg1 aliases.
constexpr std::uint32_t PROGRAMMER_MAP_TABLE_ADDRESS = 0x01C0C000;
constexpr std::uint32_t PROGRAMMER_RECORD_ADDRESS = 0x01C0C100;
constexpr std::uint32_t PROGRAMMER_BUFFER_ADDRESS[2] = {0x027C0000, 0x027E0000};
constexpr std::uint32_t PROGRAMMER_BUFFER_SIZE = 0x20000;

// Largest piece a check-FCS entry may cover, and the fixed factory block size.
constexpr std::uint32_t FPC_FCS_PIECE_MAX = 32768;
constexpr std::uint32_t FPC_FACTORY_BLOCK_SIZE = 1024;
constexpr std::uint32_t FPC_IMAGE_PIECE_MAX = 0x10000;

constexpr std::uint32_t KSEG1_BASE = 0xA0000000;
constexpr std::uint32_t PhysicalAddress(std::uint32_t address) { return address & 0x0FFFFFFF; }
constexpr std::uint32_t Kseg1Address(std::uint32_t physical) { return KSEG1_BASE | PhysicalAddress(physical); }

} // namespace vsim

namespace vsim {

// True when [ramAddress, ramAddress + bytes) is the slot's own RAM buffer, in any
// segment alias. A host that points a command elsewhere (or at the other slot's
// buffer, which the previous command may still be using) gets a failed command.
constexpr bool IsSlotBuffer(int slot, std::uint32_t ramAddress, std::uint32_t bytes)
{
    return (slot == 0 || slot == 1) && PhysicalAddress(ramAddress) == PROGRAMMER_BUFFER_ADDRESS[slot] &&
           bytes <= PROGRAMMER_BUFFER_SIZE;
}

} // namespace vsim
