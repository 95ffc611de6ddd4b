#pragma once
// What the simulated module's running firmware leaves for the host: the map table
// with its memd, mmi and calibration records in RAM, and the factory-fresh flash
// content (boot magic header and a calibrated RF area). Also the boot ROM's boot
// sector record, which it leaves in SRAM at every power-on.

#include <cstdint>
#include <string>

#include "sim/chip/flash_layout.h"
#include "sim/ramrun_descriptor.h"

namespace vsim {

class ChipMemory;
class NorFlash;

struct FirmwareIdentity {
    ChipFamily chip = ChipFamily::Chip8809;
    int layoutVersion = 2;  // how the memd records describe the layout: 0, 1 or 2
    std::string flashModel; // named in the memd version text
    std::string version;    // the mmi version text
    FlashLayout layout;
};

// The running firmware's data lives at the top of PSRAM, clear of ram-run images and
// of the flash programmer's buffers; its pointers are kseg0 addresses.
constexpr std::uint32_t FIRMWARE_DATA_ADDRESS = 0x02700000;
constexpr std::uint32_t BOOT_SECTOR_RECORD_ADDRESS = 0x01C00280;
constexpr std::uint32_t CALIB_VERSION_WORD = 0xCA1B0207; // calibration layout 2.7

// Map table slots.
constexpr std::uint32_t MAP_MEMD_VERSION_SLOT = 0x40;
constexpr std::uint32_t MAP_MEMD_ACCESS_SLOT = 0x44;
constexpr std::uint32_t MAP_CALIB_VERSION_SLOT = 0x90;
constexpr std::uint32_t MAP_CALIB_ACCESS_SLOT = 0x94;
constexpr std::uint32_t MAP_MMI_VERSION_SLOT = 0xB0;

// RF calibration area, offsets from its base.
constexpr std::uint32_t RF_CALIB_COVERED_SIZE = 0x1360;
constexpr std::uint32_t RF_CALIB_FLAG_OFFSET = 0x1338;
constexpr std::uint32_t RF_CALIB_PRESERVED_OFFSET = 0x1CE8;
constexpr std::uint32_t RF_CALIB_FCS_OFFSET = 0x1CF8;

// Writes the map table and its records, and stores the table's address at the map
// table pointer: what the firmware does each time it boots.
void PublishFirmwareRecords(ChipMemory& memory, const FirmwareIdentity& firmware);
// The firmware did not start (no boot magic in flash): no map table.
void WithdrawFirmwareRecords(ChipMemory& memory);
void WriteBootSectorRecord(ChipMemory& memory);
// A new module's flash: erased, with the boot magic header at offset 0 and a valid,
// calibrated RF area (version word, negative flag, matching frame check sequence).
void WriteFactoryFreshFlash(NorFlash& flash, const FlashLayout& layout);

} // namespace vsim
