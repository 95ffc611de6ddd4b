#include "factory/station_setting.h"

#include <QFileInfo>
#include <QSettings>

#include "factory/setting_keys.h"
#include "factory/setting_text.h"

namespace {
const char* const kStationSettingFile = "cfg/PhaseCheck.ini";
}

StationSetting* StationSetting::Instance()
{
    // Built once even when two threads race for the first call; never destroyed.
    static StationSetting* const instance = new StationSetting;
    return instance;
}

StationSetting::StationSetting()
{
    valid = init();
}

StationSetting::~StationSetting() = default;

bool StationSetting::init()
{
    const QString path = FindSettingFile(QLatin1String(kStationSettingFile));
    filePath = QFileInfo(path).absoluteFilePath();
    if (!QFileInfo::exists(path))
        return false;
    QSettings file(path, QSettings::IniFormat);
    QString magic;
    ReadSettingText(file, QStringLiteral("VERSION/MAGIC NUMBER"), magic);
    magicNumber = ParseCNumber(magic);
    if (!isVersion2())
        return false;

    for (int i = 0; i < kStationCount; ++i) {
        QString name;
        ReadSettingText(file, QStringLiteral("STATION/STATION %1").arg(i), name);
        // The factory data block has room for 12 characters; a longer name would be cut.
        if (name.size() > kMaxNameLength)
            return false;
        stationList.append(name);
    }
    return true;
}

QStringList StationSetting::getStationList()
{
    return stationList;
}

QStringList StationSetting::getStationNames()
{
    QStringList names = stationList;
    names.removeAll(QString());
    return names;
}

int StationSetting::getStationIndex(const QString& name)
{
    if (name.isEmpty())
        return -1;
    return int(stationList.indexOf(name));
}

bool StationSetting::isVersion2() const
{
    return (magicNumber & 0xFFFFFF00u) == 0xFAC00200u;
}

QString StationSetting::magicProblem() const
{
    if (isVersion2())
        return {};
    if (!QFileInfo::exists(filePath))
        return QStringLiteral("the station file %1 is missing").arg(filePath);
    if (magicNumber == 0)
        return QStringLiteral("%1 holds no MAGIC NUMBER of version 2 (0xFAC002xx) in group VERSION").arg(filePath);
    return QStringLiteral("0x%1 in %2 is no version 2 station file (0xFAC002xx)")
        .arg(QString::number(magicNumber, 16).toUpper().rightJustified(8, QLatin1Char('0')))
        .arg(filePath);
}
