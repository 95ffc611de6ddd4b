/*
 * Derives every area from the flash size alone, stacking factory settings, calibration and user
 * data downward from the flash end.
 */
#include "sim/chip/flash_layout.h"

#include <algorithm>

#include "sim/chip/chip_registers.h"

namespace vsim {

bool FlashLayout::isValidFlashSize(std::uint32_t size)
{
    // A power of two has one bit set, so size & (size - 1) is 0: 0x30000 fails, 0x40000 passes.
    return size >= 0x10000 && size <= FLASH_WINDOW_SIZE && (size & (size - 1)) == 0;
}

FlashLayout FlashLayout::forFlashSize(std::uint32_t size)
{
    FlashLayout l;
    l.flashSize = size;
    l.ramPhysicalSize = PSRAM_SIZE;
    l.factorySize = 0x2000;
    l.factoryBase = size - l.factorySize;
    l.calibSize = 0x4000;
    l.calibBase = l.factoryBase - l.calibSize;
    l.calibRfBase = l.calibBase + 0x2000;
    // 1 MiB gives 0x20000; 4 MiB caps at 0x40000.
    l.userDataSize = std::min<std::uint32_t>(0x40000, size / 8);
    l.userDataBase = l.calibBase - l.userDataSize;
    return l;
}

} // namespace vsim
