#pragma once
// What the calibration layout versions share: the flash-side operations on the
// calibration area (identical for every version), and the live operations on
// the running firmware's calibration structures, which differ only in the size
// of the access record and in the default parameter tables.

#include <initializer_list>
#include <memory>
#include <vector>

#include "factory/caliberation.h"
#include "vossel_export.h"

class VOSSEL_EXPORT VersionedCalibration : public Caliberation {
public:
    int writeCalibration(FlashProgram* fp, const FlashInfo* flash, const unsigned char* image) override;
    int waitCalibReady(unsigned int timeoutMs) override;
    int getCalibStructure(int index, unsigned int& address) override;
    int checkRfCalibFcs(FlashProgram* fp, const FlashInfo* flash) override;
    int getRfCalibFlag(const FlashInfo* flash, int& flag) override;
    int getDefaultProfile(int table, std::vector<short>& values) override;
    int getRfPartNames(std::string& transceiver, std::string& pa, std::string& rfSwitch) override;
    int openCalibAccess(bool& incomplete, bool& notInitialised) override;
    int getCalibVersion(unsigned int& major, unsigned int& minor) override;
    int readCalibWord(int index, unsigned int offset, unsigned int& value) override;
    int writeCalibWord(int index, unsigned int offset, unsigned int value) override;

    // The version word that starts a calibration of this layout version, in flash and in RAM.
    unsigned int expectedVersionWord() const;
    // The version read by the last openCalibAccess or getCalibVersion; the class's own before.
    unsigned int currentVersion() const { return version; }

    // Calibration structures of the access record, by index.
    static constexpr int TRANSCEIVER = 0;
    static constexpr int POWER_AMPLIFIER = 1;
    static constexpr int RF_SWITCH = 2;

protected:
    // layoutVersion: 0x0206 for version 2.6; recordBytes: the size of the firmware's
    // access record; tableSizes: the number of values of each parameter table.
    VersionedCalibration(TargetConnection* connection, ChipInfo* chip, unsigned int layoutVersion,
                         unsigned int recordBytes, std::initializer_list<int> tableSizes);

private:
    int readRecord(unsigned int address, unsigned int bytes, std::vector<unsigned int>& words);
    int readFirmwareRecord(int (ChipInfo::*locate)(unsigned int&), const char* traceFormat, unsigned int bytes,
                           unsigned int& address, std::vector<unsigned int>& words);
    int structureCount() const;
    int tableStart(int table) const; // index of the table's first value in either copy

    TargetConnection* connection; // not owned
    ChipInfo* chip;               // not owned
    std::unique_ptr<short[]> tables; // the working copies of the parameter tables, then the defaults
    std::unique_ptr<unsigned int[]> accessRecord; // access address, then the structure pointers; 0 until opened
    unsigned int version;
    unsigned int waitTimeoutMs_ = 1500; // how long waitCalibReady waits when given DEFAULT_TIMEOUT

    const unsigned int layoutVersion_;
    const unsigned int recordBytes_;
    const std::vector<int> tableSizes_;
    int tableValues_ = 0;
};
