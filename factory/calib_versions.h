/*
 * Three calibration classes that add nothing to VersionedCalibration but their constructors, each
 * fixing the layout version and the record sizes the base works with.
 */
#pragma once
// The calibration layout versions 2.6, 2.7 and 2.8 of the target firmware.

#include "factory/versioned_calibration.h"
#include "vossel_export.h"

class VOSSEL_EXPORT Calib26 : public VersionedCalibration {
public:
    Calib26(TargetConnection* connection, ChipInfo* chip);
};

class VOSSEL_EXPORT Calib27 : public VersionedCalibration {
public:
    Calib27(TargetConnection* connection, ChipInfo* chip);
};

class VOSSEL_EXPORT Calib28 : public VersionedCalibration {
public:
    Calib28(TargetConnection* connection, ChipInfo* chip);
};
