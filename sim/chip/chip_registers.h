#pragma once
// The register map and fixed addresses of the simulated baseband chip (physical
// addresses; the same on 8809, 8826 and 8955 except the SPI flash controller).

#include <cstdint>

#include "sim/ramrun_descriptor.h"

namespace vsim {

constexpr std::uint32_t SYS_CTRL_BASE = 0x01A00000;
constexpr std::uint32_t SYS_CTRL_REG_DBG = SYS_CTRL_BASE + 0x0;
constexpr std::uint32_t SYS_CTRL_BOOT_BREAK_REG = SYS_CTRL_BASE + 0x8C; // 0x130 there: stop the next boot in the ROM
constexpr std::uint32_t SYS_CTRL_RESET_CAUSE_REG = SYS_CTRL_BASE + 0xA0;
constexpr std::uint32_t SYS_CTRL_WAKE_UP = SYS_CTRL_BASE + 0xA4;
constexpr std::uint32_t SYS_CTRL_CS_TIME_WRITE_REG = SYS_CTRL_BASE + 0x440C;
constexpr std::uint32_t SYS_CTRL_CS_CONFIG1_MODE_REG = SYS_CTRL_BASE + 0x4418;
constexpr std::uint32_t TIMER_WDTIMER_CTRL_REG = 0x01A02000 + 0x8;
constexpr std::uint32_t CHIP_ID_REG = 0x01A24000;
constexpr std::uint32_t XCPU_PC_REG = 0x01A2B000 + 0x4;
constexpr std::uint32_t SPI_FLASH_CMD_OFFSET = 0x0;
constexpr std::uint32_t SPI_FLASH_STATUS_OFFSET = 0xC;

constexpr std::uint32_t BOOT_BREAK_VALUE = 0x130;
// Reset-cause bits 17 and 19 together, sampled when the processor restarts with the
// boot break set, send the boot ROM into its host monitor.
constexpr std::uint32_t RESET_CAUSE_HOST_MONITOR = 0x000A0000;
// Bit 22: the boot ROM left a boot sector record with the external bus settings.
constexpr std::uint32_t RESET_CAUSE_BOOT_SECTOR_VALID = 0x00400000;

constexpr std::uint32_t INT_SRAM_BASE = 0x01C00000;
constexpr std::uint32_t INT_SRAM_SIZE = 0x10000;
constexpr std::uint32_t INT_ROM_BASE = 0x01E00000;
constexpr std::uint32_t INT_ROM_SIZE = 0x10000;
constexpr std::uint32_t PSRAM_BASE = 0x02000000;
constexpr std::uint32_t PSRAM_SIZE = 0x800000;
constexpr std::uint32_t FLASH_BASE = 0x08000000;
constexpr std::uint32_t FLASH_WINDOW_SIZE = 0x1000000;

constexpr std::uint32_t BOOT_HOST_CONTEXT_ADDRESS = 0x01C000A0;
constexpr std::uint32_t BOOT_SECTOR_POINTER_ADDRESS = 0x01C00278;
constexpr std::uint32_t MAP_TABLE_POINTER = 0x01C0027C;
constexpr std::uint32_t BOOT_SECTOR_MAGIC = 0xB0075EC7;
constexpr std::uint32_t BOOT_MAGIC = 0xD9EF0045;

// Debug host's own byte registers (readInternal8 / writeInternal8).
constexpr std::uint32_t DEBUG_HOST_CTRL_SET = 0;
constexpr std::uint32_t DEBUG_HOST_CTRL_CLR = 1;
constexpr std::uint32_t DEBUG_HOST_CFG = 3;
constexpr std::uint32_t DEBUG_HOST_H2P_STATUS = 5;
constexpr std::uint32_t DEBUG_HOST_P2H_STATUS = 6;

// Events the boot ROM sends.
constexpr std::uint32_t EVENT_MONITOR_ENTERED = 0xFF000001;
constexpr std::uint32_t EVENT_USB_COMMAND_TAKEN = 0xFF000002;
constexpr std::uint32_t EVENT_CONTEXT_TAKEN = 0xFF000004;

// The chip id register's value for a family.
std::uint32_t ChipIdOf(ChipFamily family);
std::uint32_t SpiFlashBaseOf(ChipFamily family);

} // namespace vsim
