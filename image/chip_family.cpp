/*
 * Holds the table of known chip families and looks a chip id up in it by walking the rows in
 * order. The first row whose matches function accepts the id wins, so row order decides between
 * overlapping tests. No match gives null.
 */
#include "image/chip_family.h"

#include "image/chip_info.h"

namespace {

// For a 0x400000-byte flash, the 8809 area starts at 0x3FC000 with its RF part at that same start;
// the 8826 area starts at 0x3FA000 with its RF part at 0x3FC000.
constexpr CalibrationPlace Calib8809{0x4000, 0x2000, 0};
constexpr CalibrationPlace Calib8826{0x6000, 0x4000, 0x2000};

bool Is8955(unsigned int id)
{
    return ChipInfo::Is8809z(id);
}

bool Is8955U01(unsigned int id)
{
    // An 8955 id whose low twelve bits are all zero.
    return ChipInfo::Is8809z(id) && ChipInfo::Is8809zU01(id);
}

// The 8955U01 row stands before the 8955 row: its ids are 8955 ids as well.
const ChipFamily Families[] = {
    {"8809", &ChipInfo::Is8809, 1, "ramrun/host_8809_%1_ramrun.lod", "ramrun/usb_8809_%1_ramrun.lod", &Calib8809,
     DefaultSpiFlashBase},
    {"8826", &ChipInfo::Is8826, 2, "ramrun/host_8826_%1_ramrun.lod", "ramrun/usb_8826_%1_ramrun.lod", &Calib8826,
     DefaultSpiFlashBase},
    {"8955U01", &Is8955U01, 3, "ramrun/host_8955U01_%1_ramrun.lod", nullptr, nullptr, 0x07FFF000},
    {"8955", &Is8955, 3, "ramrun/host_8955_%1_ramrun.lod", "ramrun/usb_8955_%1_ramrun.lod", nullptr, 0x07FFF000},
};

} // namespace

const ChipFamily* FindChipFamily(unsigned int id)
{
    for (const ChipFamily& family : Families) {
        if (family.matches(id))
            return &family;
    }
    return nullptr;
}
