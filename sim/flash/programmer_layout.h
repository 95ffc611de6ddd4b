#pragma once
// Where the simulated flash programmer keeps its mailbox: the flash access record,
// the map table that points to it and its two data buffers in target RAM. The
// protocol itself is image/flash_programmer_protocol.h.

#include <cstdint>

#include "image/flash_programmer_protocol.h"

namespace vsim {

// Words of the flash access record the host does not use: a marker at 0 and the
// size of each RAM buffer at 52.
constexpr std::uint32_t FPC_RECORD_MARKER_OFFSET = 0;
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
