#pragma once
// The flash layout of one module: sizes and the calibration, factory-settings
// and user-data areas. 0xFFFFFFFF in a numeric field (or an empty model)
// means the field is not known.

#include <string>

#include "vossel_export.h"

class ChipInfo;
class LodHeader;
class TargetConnection;

class VOSSEL_EXPORT FlashInfo {
public:
    static constexpr unsigned int UNKNOWN = 0xFFFFFFFFu;

    unsigned int flashSize;
    unsigned int ramPhySize;
    unsigned int userDataBase;
    unsigned int userDataSize;
    unsigned int calibBase;
    unsigned int calibSize;
    unsigned int calibRfBase;
    unsigned int factSettingsBase;
    unsigned int factSettingsSize;
    std::string model;

    FlashInfo();

    void clear();
    // Complete layout from the seven layout keys, or a cleared one. Always 0.
    int loadFromLodHeader(const LodHeader& header);
    // Layout published by the software running on the target; 0 or an error code.
    int loadFromTarget(TargetConnection* connection, ChipInfo* chip);

private:
    int loadFromTargetV0(TargetConnection* connection, ChipInfo* chip);
    int loadFromTargetV1(TargetConnection* connection, ChipInfo* chip);
    int loadFromTargetV2(TargetConnection* connection, ChipInfo* chip);
};
