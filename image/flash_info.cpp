#include "image/flash_info.h"

FlashInfo::FlashInfo() { clear(); }
void FlashInfo::clear()
{
    flashSize = ramPhySize = userDataBase = userDataSize = UNKNOWN;
    calibBase = calibSize = calibRfBase = factSettingsBase = factSettingsSize = UNKNOWN;
    model.clear();
}
int FlashInfo::loadFromLodHeader(const LodHeader&) { clear(); return 0; }
int FlashInfo::loadFromTarget(TargetConnection*, ChipInfo*) { clear(); return -992; }
int FlashInfo::loadFromTargetV0(TargetConnection*, ChipInfo*) { return -992; }
int FlashInfo::loadFromTargetV1(TargetConnection*, ChipInfo*) { return -992; }
int FlashInfo::loadFromTargetV2(TargetConnection*, ChipInfo*) { return -992; }
