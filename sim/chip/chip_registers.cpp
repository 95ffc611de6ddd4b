/*
 * Gives the values that differ by chip family: the chip id register's value and the SPI flash
 * controller's base.
 */
#include "sim/chip/chip_registers.h"

namespace vsim {

std::uint32_t ChipIdOf(ChipFamily family)
{
    switch (family) {
    case ChipFamily::Chip8809:
        return 0x88090001;
    case ChipFamily::Chip8826:
        return 0x08090001;
    case ChipFamily::Chip8955:
        return 0x809C8001;
    case ChipFamily::Chip8955U01:
        return 0x809C8000; // the U01 variant: low 12 bits clear
    }
    // Reached only for a value outside the enum.
    return 0;
}

std::uint32_t SpiFlashBaseOf(ChipFamily family)
{
    const bool is8955 = family == ChipFamily::Chip8955 || family == ChipFamily::Chip8955U01;
    return is8955 ? 0x07FFF000 : 0x01A25000;
}

} // namespace vsim
