/*
 * Picks the calibration class for a module from a version word. The word is read either from the
 * start of the RF calibration in flash or from the running firmware's version record. The file
 * also gives the optional live operations their -1 default.
 */
#include "factory/caliberation.h"

#include "factory/calib_versions.h"
#include "image/chip_info.h"
#include "link/memory_access.h"
#include "link/target_connection.h"
#include "link/target_error.h"

namespace {
constexpr unsigned int VERSION_WORD_TAG = 0xCA1B;
constexpr unsigned int VERSION_RECORD_SIZE = 16;

// The upper half must carry the tag and the lower half selects the class: 0xCA1B0207 gives
// Calib27, while another tag or an unlisted version gives null.
Caliberation* CreateForVersionWord(TargetConnection* connection, ChipInfo* chip, unsigned int word)
{
    if (word >> 16 != VERSION_WORD_TAG)
        return nullptr;
    switch (word & 0xFFFF) {
    case 0x0206:
        return Calib26Create(connection, chip);
    case 0x0207:
        return Calib27Create(connection, chip);
    case 0x0208:
        return Calib28Create(connection, chip);
    default:
        return nullptr;
    }
}
} // namespace

Caliberation::~Caliberation() = default;

// The arguments are ignored and nothing reaches the target.
int Caliberation::set_testflag(int, unsigned int) { return -1; }
int Caliberation::set_updatetestflag(unsigned int) { return -1; }
int Caliberation::set_profile(int, short*) { return -1; }
int Caliberation::set_ramp_curve(int, int, unsigned char) { return -1; }
int Caliberation::get_ramp_curve(int, int, unsigned char&) { return -1; }
int Caliberation::reset_rfparameters() { return -1; }
int Caliberation::reset_bbparameters() { return -1; }

Caliberation* Calib26Create(TargetConnection* connection, ChipInfo* chip)
{
    return new Calib26(connection, chip);
}

Caliberation* Calib27Create(TargetConnection* connection, ChipInfo* chip)
{
    return new Calib27(connection, chip);
}

Caliberation* Calib28Create(TargetConnection* connection, ChipInfo* chip)
{
    return new Calib28(connection, chip);
}

Caliberation* CalibCreateByFlash(TargetConnection* connection, ChipInfo* chip, unsigned int address)
{
    unsigned int word = 0;
    // The flash offset is turned into the chip's physical address before the read; a null
    // connection or a failed read gives null.
    if (!connection || connection->read32(ChipInfo::flashPhysicalAddress(address), word, DEFAULT_TIMEOUT) != 0)
        return nullptr;
    return CreateForVersionWord(connection, chip, word);
}

Caliberation* CalibCreateByMap(TargetConnection* connection, ChipInfo* chip)
{
    unsigned int record = 0;
    if (!connection || !chip || chip->getCalibVersionAddress(record) != 0)
        return nullptr;
    unsigned char bytes[VERSION_RECORD_SIZE];
    if (connection->readBlock(record, bytes, sizeof bytes, DEFAULT_TIMEOUT) != 0)
        return nullptr;
    // The version word is word 1 of the record, bytes 4 to 7, read little-endian.
    return CreateForVersionWord(connection, chip, LoadLe32(bytes + 4));
}
