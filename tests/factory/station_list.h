#pragma once
// Gives the station singleton a version-2 magic number and the given names for
// the life of the object, whatever cfg/PhaseCheck.ini the working directory holds.

#include <QStringList>

#include "factory/station_setting.h"

class StationList {
public:
    explicit StationList(const QStringList& names)
    {
        const StationSetting* setting = StationSetting::Instance();
        valid_ = setting->valid;
        magic_ = setting->magicNumber;
        names_ = setting->stationList;
        set(names);
    }
    ~StationList()
    {
        StationSetting* setting = StationSetting::Instance();
        setting->valid = valid_;
        setting->magicNumber = magic_;
        setting->stationList = names_;
    }
    StationList(const StationList&) = delete;
    StationList& operator=(const StationList&) = delete;

    static void set(const QStringList& names)
    {
        StationSetting* setting = StationSetting::Instance();
        setting->magicNumber = 0xFAC00200u;
        setting->valid = true;
        setting->stationList = names;
    }

private:
    bool valid_;
    unsigned int magic_;
    QStringList names_;
};
