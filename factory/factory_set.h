#pragma once
// The factory data block of a module: its identities (IMEIs, serial numbers,
// Bluetooth address) and the pass flags of the production stations, kept in a
// 1024-byte block at the start of the flash's factory-settings area.
// Operations work on a host copy; loadFromTarget and storeToTarget move it
// through the flash programmer.

#include <QString>
#include <string>
#include <vector>

#include "vossel_export.h"

class FlashProgram;

class VOSSEL_EXPORT FactorySet {
public:
    FactorySet() = default;
    FactorySet(const FactorySet&) = delete;
    FactorySet& operator=(const FactorySet&) = delete;
    virtual ~FactorySet();

    [[nodiscard]] virtual int loadFromTarget(FlashProgram* fp) = 0;
    [[nodiscard]] virtual int storeToTarget(FlashProgram* fp) = 0;
    // Station names from the station file, all flags cleared; identities kept.
    virtual void resetFactoryInfo() = 0;
    // An erased block with the station names of the station file.
    virtual void initFactoryInfo() = 0;
    // True when the block is valid and its station names are those of the station file.
    virtual bool checkStationDefinition() = 0;
    [[nodiscard]] virtual int checkStation(const QString& name, bool& tested, bool& passed) = 0;
    virtual int setStationFlag(const QString& name, bool passed) = 0;
    [[nodiscard]] virtual int clearStationFlag(const QString& name) = 0;
    virtual std::string getIMEI(int index) = 0;
    // check: refuse an IMEI that IsIMEIValid rejects. 14 digits get their check digit.
    [[nodiscard]] virtual int setIMEI(int index, const std::string& imei, bool check) = 0;
    virtual std::string getMBSN() = 0;
    [[nodiscard]] virtual int setMBSN(const std::string& mbsn) = 0;
    virtual std::string getPSN() = 0;
    [[nodiscard]] virtual int setPSN(const std::string& psn) = 0;
    virtual bool isBtAddressSupported() = 0;
    // Twelve upper-case hexadecimal digits, or empty when none is stored.
    virtual std::string getBtAddress() = 0;
    [[nodiscard]] virtual int setBtAddress(const std::string& address) = 0;
    // Exactly 15 names, one per station index; empty where the block holds none.
    virtual bool getStationNames(std::vector<std::string>& names) = 0;
    // Erases the customer area; false when the block has none.
    virtual bool resetCustomInfo();

    // 14 digits, or 15 digits that pass the Luhn check.
    static bool IsIMEIValid(const std::string& imei);
    // 14 digits followed by their Luhn check digit; empty for anything but 14 digits.
    static std::string AddIMEIChecksum(const std::string& imei);
};
