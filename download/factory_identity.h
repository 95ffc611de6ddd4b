#pragma once
// What a module's factory block says about the unit: its IMEIs, serial
// numbers, Bluetooth address and station flags. Taken when the block is read
// and after it is stored, for the unit's record.

#include <QString>

class FactorySet;

struct FactoryIdentity {
    bool known = false; // false: the block was not read (or holds no valid block)
    QString imei[4];
    QString mbsn;
    QString psn;
    QString btAddress;
    // "NAME:passed" or "NAME:failed" for every station with a recorded result,
    // in the order of the station list, joined by spaces.
    QString stationFlags;
};

FactoryIdentity ReadFactoryIdentity(FactorySet& block);
