#pragma once
// The names of the production stations, from "cfg/PhaseCheck.ini". A name's
// position is the station's index: the factory data block keeps one flag pair
// per index, so empty names are kept as gaps. Loaded once, on the first Instance() call.

#include <QString>
#include <QStringList>

#include "vossel_export.h"

class VOSSEL_EXPORT StationSetting {
public:
    static StationSetting* Instance();

    StationSetting(const StationSetting&) = default;
    StationSetting& operator=(const StationSetting&) = default;

    QStringList getStationList();  // every index, empty names included
    QStringList getStationNames(); // the non-empty names, in index order
    // Index of the first station named exactly name; -1 for an empty or unknown name.
    int getStationIndex(const QString& name);
    bool isVersion2() const;
    // Why the file gives no factory data (it is missing, or its magic number
    // is not version 2), with the file's path; empty when it is version 2.
    QString magicProblem() const;

    bool valid = false;          // the file exists, is version 2 and every name fits
    unsigned int magicNumber = 0; // "MAGIC NUMBER" of group VERSION
    QStringList stationList;
    QString filePath; // absolute, as looked for

    static constexpr int kStationCount = 15;
    static constexpr int kMaxNameLength = 12;

private:
    StationSetting();
    ~StationSetting();
    bool init();
};
