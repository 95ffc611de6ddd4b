#pragma once
// Names in INI files written on the stations' other systems: there the format
// is case-insensitive, so groups, keys and the cfg file names come in any
// letter case. They are found whatever their case and written as spelled here.
// Internal to the library.

#include <QSettings>
#include <QString>

// `path` when it exists, else a file in the same folder whose name differs
// only in letter case, else `path` (a file about to be created).
QString FindSettingFile(const QString& path);

// How `settings` (at its top level) spells "GROUP/key"; empty when absent.
QString FindSettingKey(const QSettings& settings, const QString& groupAndKey);

// The text of "GROUP/key" in `settings` (at its top level), in any letter
// case; false when the file has no such key.
bool ReadSettingText(const QSettings& settings, const QString& groupAndKey, QString& text);
