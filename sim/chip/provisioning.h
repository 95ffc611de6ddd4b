#pragma once
// What a module's flash holds when it reaches the production line: erased, with
// the boot magic header of a bootable firmware, the RF calibration that the
// calibration station wrote, and the factory data block of the earlier stations.

#include <string>

#include "sim/chip/flash_layout.h"
#include "sim/sim_module.h"

namespace vsim {

class NorFlash;

// False, with a message, for values that the flash areas cannot hold.
bool CheckProvision(const CalibrationProvision& calibration, const FactoryProvision& factory,
                    std::string* error);
void WriteFactoryFreshFlash(NorFlash& flash, const FlashLayout& layout, const CalibrationProvision& calibration,
                            const FactoryProvision& factory);

} // namespace vsim
