#include "factory/setting_keys.h"

#include <QDir>
#include <QFileInfo>

#include "factory/setting_text.h"

QString FindSettingFile(const QString& path)
{
    const QFileInfo wanted(path);
    if (wanted.exists())
        return path;
    QStringList names = wanted.dir().entryList(QDir::Files);
    names.sort(); // the same choice every time when several spellings exist
    for (const QString& name : names) {
        if (name.compare(wanted.fileName(), Qt::CaseInsensitive) == 0)
            return wanted.dir().filePath(name);
    }
    return path;
}

QString FindSettingKey(const QSettings& settings, const QString& groupAndKey)
{
    if (settings.contains(groupAndKey))
        return groupAndKey;
    for (const QString& stored : settings.allKeys()) {
        if (stored.compare(groupAndKey, Qt::CaseInsensitive) == 0)
            return stored;
    }
    return QString();
}

bool ReadSettingText(const QSettings& settings, const QString& groupAndKey, QString& text)
{
    const QString stored = FindSettingKey(settings, groupAndKey);
    if (stored.isEmpty())
        return false;
    text = SettingValueText(settings.value(stored));
    return true;
}
