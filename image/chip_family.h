#pragma once
// What the tool knows of each baseband family, one row per family: how its
// chip id reads, which support bit admits it, its ram-run files by link, and
// where its calibration lies in a flash that carries no layout header, and
// where its SPI flash controller sits. A new
// family is one more row.

#include "vossel_export.h"

// The SPI flash controller's registers of chips without a family of their own.
constexpr unsigned int DefaultSpiFlashBase = 0x01A25000;

// Where the calibration area lies, counted from the end of the flash.
struct CalibrationPlace {
    unsigned int fromEnd;  // the area starts this many bytes before the end
    unsigned int size;
    unsigned int rfOffset; // the RF calibration inside the area
};

struct ChipFamily {
    const char* name;                  // as reports show it: "8809", "8955U01", ...
    bool (*matches)(unsigned int id);  // by chip id; the first matching row wins
    unsigned int supportBits;          // bits of ChipInfo::SetSupportedChipIdTypes that admit it
    const char* hostRamrun;            // ram-run file over a debug-host link (%1 the flash model)
    const char* usbRamrun;             // over a USB monitor link; null: no USB mode
    const CalibrationPlace* calibration; // null: not found without a layout header
    unsigned int spiFlashBase;         // the SPI flash controller's registers
};

// The family of a chip id; null for an unknown chip.
VOSSEL_EXPORT const ChipFamily* FindChipFamily(unsigned int id);
