#pragma once
// The factory data block in the layout with a magic word, four IMEI slots,
// serial numbers, a Bluetooth address and 15 station flag pairs.

#include "factory/factory_set.h"
#include "vossel_export.h"

class ChipInfo;
class FlashInfo;
class TargetConnection;

class VOSSEL_EXPORT FactorySet2 : public FactorySet {
public:
    // The block lies at the factory-settings base of `flash`, when the layout gives one.
    FactorySet2(const FlashInfo& flash, TargetConnection* connection, ChipInfo* chip);
    ~FactorySet2() override;

    int loadFromTarget(FlashProgram* fp) override;
    int storeToTarget(FlashProgram* fp) override;
    void resetFactoryInfo() override;
    void initFactoryInfo() override;
    bool checkStationDefinition() override;
    int checkStation(const QString& name, bool& tested, bool& passed) override;
    int setStationFlag(const QString& name, bool passed) override;
    int clearStationFlag(const QString& name) override;
    std::string getIMEI(int index) override;
    int setIMEI(int index, const std::string& imei, bool check) override;
    std::string getMBSN() override;
    int setMBSN(const std::string& mbsn) override;
    std::string getPSN() override;
    int setPSN(const std::string& psn) override;
    bool isBtAddressSupported() override;
    std::string getBtAddress() override;
    int setBtAddress(const std::string& address) override;
    bool getStationNames(std::vector<std::string>& names) override;
    bool resetCustomInfo() override;

    // The host copy from the 1024 bytes of a block obtained elsewhere (a flash
    // dump, a file), with the check of loadFromTarget: TARGET_ERR_FACTORY_DATA
    // without the magic word (the bytes are kept), else 0.
    int loadFromBytes(const unsigned char* block);
    // The 1024 bytes of the host copy as they stand.
    const unsigned char* bytes() const { return data; }

    static constexpr unsigned int NO_ADDRESS = 0xFFFFFFFFu;

private:
    int checkTarget(FlashProgram* fp) const;
    bool hasMagic() const;
    int checkLoaded() const;
    std::string serial(unsigned int offset) const;
    int setSerial(unsigned int offset, const std::string& value);
    unsigned short word16(unsigned int offset) const;
    void setWord16(unsigned int offset, unsigned short value);
    const unsigned char* stationName(int index) const;

    [[maybe_unused]] TargetConnection* connection; // not owned; kept for the object's life
    [[maybe_unused]] ChipInfo* chip;               // not owned
    unsigned int factoryAddress;  // physical flash address of the block, or NO_ADDRESS
    unsigned char* data;          // the host copy of the block
};

// A new factory data block for the station file's layout; null when the
// station file is missing or not of version 2. The caller owns the result.
extern "C" VOSSEL_EXPORT FactorySet* CreateFactorySet(const FlashInfo& flash, TargetConnection* connection,
                                                      ChipInfo* chip);
