#pragma once
// What the simulated module's running firmware leaves for the host: the map table
// with its memd, mmi and calibration records in RAM. Also the boot ROM's boot
// sector record, which it leaves in SRAM at every power-on.

#include <cstdint>
#include <string>

#include "sim/chip/flash_layout.h"
#include "sim/ramrun_descriptor.h"
#include "sim/sim_module.h"

namespace vsim {

class ChipMemory;

struct FirmwareIdentity {
    ChipFamily chip = ChipFamily::Chip8809;
    int layoutVersion = 2;  // how the memd records describe the layout: 0, 1 or 2
    std::string flashModel; // named in the memd version text
    std::string version;    // the mmi version text
    FlashLayout layout;
    // The firmware's calibration layout follows the one in flash (2.7 when the
    // flash holds none, and then reported as not initialised).
    CalibrationProvision calibration;
};

// The running firmware's data lives at the top of PSRAM, clear of ram-run images and
// of the flash programmer's buffers; its pointers are kseg0 addresses.
constexpr std::uint32_t FIRMWARE_DATA_ADDRESS = 0x02700000;
constexpr std::uint32_t BOOT_SECTOR_RECORD_ADDRESS = 0x01C00280;

// Map table slots.
constexpr std::uint32_t MAP_MEMD_VERSION_SLOT = 0x40;
constexpr std::uint32_t MAP_MEMD_ACCESS_SLOT = 0x44;
constexpr std::uint32_t MAP_CALIB_VERSION_SLOT = 0x90;
constexpr std::uint32_t MAP_CALIB_ACCESS_SLOT = 0x94;
constexpr std::uint32_t MAP_MMI_VERSION_SLOT = 0xB0;

// Writes the map table and its records, and stores the table's address at the map
// table pointer: what the firmware does each time it boots.
void PublishFirmwareRecords(ChipMemory& memory, const FirmwareIdentity& firmware);
// The firmware did not start (no boot magic in flash): no map table.
void WithdrawFirmwareRecords(ChipMemory& memory);
void WriteBootSectorRecord(ChipMemory& memory);

} // namespace vsim
