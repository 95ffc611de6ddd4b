#include "factory/calib_versions.h"

// Access records: 60 bytes for 2.6 (twelve structures), 64 bytes from 2.7 on (thirteen).
Calib26::Calib26(TargetConnection* connection, ChipInfo* chip)
    : VersionedCalibration(connection, chip, 0x0206, 60, {15, 17, 18})
{
}

Calib27::Calib27(TargetConnection* connection, ChipInfo* chip)
    : VersionedCalibration(connection, chip, 0x0207, 64, {15, 17, 18})
{
}

Calib28::Calib28(TargetConnection* connection, ChipInfo* chip)
    : VersionedCalibration(connection, chip, 0x0208, 64, {15, 15, 17, 18})
{
}
