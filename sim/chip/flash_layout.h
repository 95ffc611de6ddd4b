#pragma once
// Where the simulated firmware keeps its areas in flash, derived from the flash size
// alone so that every way the host learns the layout agrees: the memd records
// (layout versions 1 and 2), version-0 probing, and a firmware header built for the
// same size. All values are flash offsets. For a 4 MiB flash:
//
//   0x000000  boot magic header, firmware
//   0x3BA000  user data (256 KiB; an eighth of the flash on small parts)
//   0x3FA000  calibration area (16 KiB): audio parameters ...
//   0x3FC000    ... then the RF calibration (8 KiB), also what version-0 probing
//               finds on an 8809 (size - 0x4000) and an 8826 (size - 0x6000 + 0x2000)
//   0x3FE000  factory settings (8 KiB), the 1024-byte factory block at its start

#include <cstdint>

namespace vsim {

struct FlashLayout {
    std::uint32_t flashSize = 0;
    std::uint32_t ramPhysicalSize = 0;
    std::uint32_t userDataBase = 0;
    std::uint32_t userDataSize = 0;
    std::uint32_t calibBase = 0;
    std::uint32_t calibSize = 0;
    std::uint32_t calibRfBase = 0;
    std::uint32_t factoryBase = 0;
    std::uint32_t factorySize = 0;

    // Flash sizes the simulated parts come in: powers of two from 64 KiB to 16 MiB.
    static bool isValidFlashSize(std::uint32_t size);
    static FlashLayout forFlashSize(std::uint32_t size);
};

} // namespace vsim
