#pragma once
// A module's calibration: the calibration area in flash (audio parameters from a
// CFP image, and the RF calibration with its frame check sequence and flag), and
// the running firmware's calibration structures in RAM. One class per
// calibration layout version of the firmware; objects come from the factory
// functions below, belong to the caller and are deleted through the base.

#include <string>
#include <vector>

#include "vossel_export.h"

class ChipInfo;
class FlashInfo;
class FlashProgram;
class TargetConnection;

class VOSSEL_EXPORT Caliberation {
public:
    Caliberation() = default;
    Caliberation(const Caliberation&) = delete;
    Caliberation& operator=(const Caliberation&) = delete;
    virtual ~Caliberation();

    // Writes a calibration image (calibration-size bytes for the calibration base)
    // into flash, keeping the module's RF calibration data, flag, frame check
    // sequence and preserved word.
    [[nodiscard]] virtual int writeCalibration(FlashProgram* fp, const FlashInfo* flash, const unsigned char* image) = 0;
    // Live calibration: waits until the firmware reports its calibration as initialised.
    [[nodiscard]] virtual int waitCalibReady(unsigned int timeoutMs) = 0;
    // Live calibration: target address of calibration structure `index` of the access record.
    [[nodiscard]] virtual int getCalibStructure(int index, unsigned int& address) = 0;
    // 0 when the RF calibration data match their frame check sequence, TARGET_ERR_CRC when not.
    [[nodiscard]] virtual int checkRfCalibFcs(FlashProgram* fp, const FlashInfo* flash) = 0;
    // The RF calibration flag; a calibrated module has it negative.
    [[nodiscard]] virtual int getRfCalibFlag(const FlashInfo* flash, int& flag) = 0;
    // Live calibration: the default values of parameter table `table`.
    [[nodiscard]] virtual int getDefaultProfile(int table, std::vector<short>& values) = 0;
    // Names of the running firmware's transceiver, power amplifier and RF switch;
    // an identifier outside the known names leaves its string unchanged.
    [[nodiscard]] virtual int getRfPartNames(std::string& transceiver, std::string& pa, std::string& rfSwitch) = 0;
    // Reads the running firmware's calibration access record.
    [[nodiscard]] virtual int openCalibAccess(bool& incomplete, bool& notInitialised) = 0;
    // The running firmware's calibration layout version.
    [[nodiscard]] virtual int getCalibVersion(unsigned int& major, unsigned int& minor) = 0;
    // Live calibration: one word of calibration structure `index`, at byte `offset`.
    [[nodiscard]] virtual int readCalibWord(int index, unsigned int offset, unsigned int& value) = 0;
    [[nodiscard]] virtual int writeCalibWord(int index, unsigned int offset, unsigned int value) = 0;

    // Live calibration operations that a layout version may offer; -1 where it does not.
    [[nodiscard]] virtual int set_testflag(int index, unsigned int flag);
    [[nodiscard]] virtual int set_updatetestflag(unsigned int flag);
    [[nodiscard]] virtual int set_profile(int table, short* values);
    [[nodiscard]] virtual int set_ramp_curve(int band, int level, unsigned char value);
    [[nodiscard]] virtual int get_ramp_curve(int band, int level, unsigned char& value);
    [[nodiscard]] virtual int reset_rfparameters();
    [[nodiscard]] virtual int reset_bbparameters();
};

// Each returns a new object owned by the caller, or null.
VOSSEL_EXPORT Caliberation* Calib26Create(TargetConnection* connection, ChipInfo* chip);
VOSSEL_EXPORT Caliberation* Calib27Create(TargetConnection* connection, ChipInfo* chip);
VOSSEL_EXPORT Caliberation* Calib28Create(TargetConnection* connection, ChipInfo* chip);
// By the version word at the start of the RF calibration in flash (`address` a flash offset).
VOSSEL_EXPORT Caliberation* CalibCreateByFlash(TargetConnection* connection, ChipInfo* chip, unsigned int address);
// By the running firmware's calibration version record.
VOSSEL_EXPORT Caliberation* CalibCreateByMap(TargetConnection* connection, ChipInfo* chip);
