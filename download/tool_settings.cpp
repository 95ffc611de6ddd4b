/*
 * Holds the tool's settings for download or upgrade mode, reads and writes them in one INI group,
 * and derives serial-number patterns and generated numbers from them. loadStoreKeys is the only
 * list of keys, used for both directions. load, save, storeAllKeys, keys and applyOverrides all go
 * through it, so a key added there is at once readable, writable, listed and overridable. Numbers
 * are clamped to NumberRanges after load and after overrides, and each clamped key gets one note
 * in rangeNotes_.
 */
#include "download/tool_settings.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

#include "factory/setting_loader.h"

namespace {

bool DumpInternalSettings()
{
    // Any non-empty value of the variable makes save write the internal keys as well.
    return !qgetenv("DUMP_INTERNAL_SETTING").isEmpty();
}

QString SerialNumberPattern(bool autoGen, const QString& prefix, int length)
{
    const QString free = QStringLiteral("[a-zA-Z0-9]{%1}");
    // Prefix "AB" with length 6 gives AB[a-zA-Z0-9]{4}; prefix "ABCDEFGH" with length 6 gives
    // ABCDEF; auto-generation or no prefix gives [a-zA-Z0-9]{6}.
    if (autoGen || prefix.isEmpty())
        return free.arg(length);
    // The prefix is pattern text of its own, taken as it stands.
    if (prefix.size() < length)
        return prefix + free.arg(length - prefix.size());
    return prefix.left(length);
}

// The value as the file holds it after a store, for comparing with given text.
QMap<QString, QString> GroupValues(const QString& path, const QString& group)
{
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(group);
    QMap<QString, QString> values;
    for (const QString& key : file.childKeys())
        values.insert(key, file.value(key).toString());
    return values;
}

// A value that was given as a number reads back as the same number.
bool SameValue(const QString& given, const QString& stored)
{
    if (given == stored)
        return true;
    bool ok = false;
    // Given " 07" and stored "7": the trimmed text parses to 7, whose text equals the stored
    // value, so it counts as the same.
    const int number = given.trimmed().toInt(&ok);
    return ok && QString::number(number) == stored;
}

// The numbers a settings file or --set may give, and the range each keeps to:
// a polling interval of 0 would spin a core probing every port, a negative
// time-out would wait for weeks, a huge length would allocate gigabytes.
// Serial numbers fit the factory block's 64-byte fields with their NUL.
struct NumberRange {
    const char* key;
    // A pointer to member lets keepNumbersInRange reach the field of any ToolSettings object
    // through this table.
    int ToolSettings::*field;
    int lowest;
    int highest;
};

// Only these seven keys are clamped; every other value is kept as read.
constexpr NumberRange NumberRanges[] = {
    {"idlePollingInterval", &ToolSettings::idlePollingInterval, 50, 60000},
    {"workPollingInterval", &ToolSettings::workPollingInterval, 50, 60000},
    {"startDelay", &ToolSettings::startDelay, 0, 600000},
    {"waitEventTimeout", &ToolSettings::waitEventTimeout, 100, 600000},
    {"maxMBSNlen", &ToolSettings::maxMBSNlen, 1, 63},
    {"maxPSNLen", &ToolSettings::maxPSNLen, 1, 63},
    {"SNDelay", &ToolSettings::SNDelay, 0, 60000},
};

} // namespace

// Download mode starts with COM, factory data init and an SNDelay of 2000 ms; upgrade mode starts
// with USB, no delay, and calibration check and skipUnchanged on.
ToolSettings::ToolSettings(int mode)
    : mode(mode)
    , useCom(mode != UpgradeMode)
    , useUsb(mode == UpgradeMode)
    , initFactData(mode != UpgradeMode)
    , SNDelay(mode == UpgradeMode ? 0 : 2000)
    , isCheckCalib(mode == UpgradeMode)
    , skipUnchanged(mode == UpgradeMode)
{
}

QString ToolSettings::fileName() const
{
    return mode == UpgradeMode ? QStringLiteral("cfg/upgrade.ini") : QStringLiteral("cfg/download.ini");
}

QString ToolSettings::groupName() const
{
    return mode == UpgradeMode ? QStringLiteral("upgrade") : QStringLiteral("download");
}

void ToolSettings::load()
{
    // The true argument makes the loader read, which is what isLoad reports in loadStore; save
    // passes false so the loader writes.
    SettingLoader loader(fileName(), true);
    loadStore(&loader);
    // With enableUSB off, COM is used whatever useCom and useUsb said in the file.
    if (!enableUSB) {
        useCom = true;
        useUsb = false;
    }
    keepNumbersInRange();
}

void ToolSettings::keepNumbersInRange()
{
    for (const NumberRange& range : NumberRanges) {
        int& value = this->*range.field;
        // idlePollingInterval 0 becomes 50, and the note reads "idlePollingInterval=0 is outside
        // 50..60000: 50 is used".
        const int used = std::clamp(value, range.lowest, range.highest);
        if (used == value)
            continue;
        // Dropping any older note for the same key first keeps at most one note per key when
        // values are clamped again.
        forgetRangeNote(QLatin1String(range.key));
        rangeNotes_ << QStringLiteral("%1=%2 is outside %3..%4: %5 is used")
                           .arg(QLatin1String(range.key))
                           .arg(value)
                           .arg(range.lowest)
                           .arg(range.highest)
                           .arg(used);
        value = used;
    }
}

void ToolSettings::forgetRangeNote(const QString& key)
{
    // Matching the key followed by '=' removes only that key's notes, not those of a longer key
    // that begins with the same text.
    rangeNotes_.removeIf([&](const QString& note) { return note.startsWith(key + QLatin1Char('=')); });
}

void ToolSettings::save()
{
    SettingLoader loader(fileName(), false);
    loadStore(&loader);
}

void ToolSettings::loadStore(SettingLoader* loader)
{
    // Reading always takes the internal keys; writing takes them only when DUMP_INTERNAL_SETTING
    // is set, so a normal save leaves them out of the file.
    loadStoreKeys(loader, loader->isLoad() || DumpInternalSettings());
}

void ToolSettings::loadStoreKeys(SettingLoader* s, bool withInternal)
{
    s->beginGroup(groupName());
    s->value(QStringLiteral("useCom"), useCom);
    s->value(QStringLiteral("useUsb"), useUsb);
    s->value(QStringLiteral("enableUSB"), enableUSB);
    s->value(QStringLiteral("lodFname"), lodFname);
    s->value(QStringLiteral("cfpFname"), cfpFname);
    s->value(QStringLiteral("isPhaseCheck"), isPhaseCheck);
    s->value(QStringLiteral("checkStation"), checkStation);
    s->value(QStringLiteral("currentStation"), currentStation);
    // The upgrade-only keys here and the download-only serial-number keys below make the key list
    // differ by mode.
    if (mode == UpgradeMode) {
        s->value(QStringLiteral("initFactData"), initFactData);
        s->value(QStringLiteral("isEnableInitFact"), isEnableInitFact);
        s->value(QStringLiteral("isCheckCalib"), isCheckCalib);
        s->value(QStringLiteral("isEraseUser"), isEraseUser);
    }
    s->value(QStringLiteral("winGeometry"), winGeometry);
    s->value(QStringLiteral("tblState"), tblState);
    s->value(QStringLiteral("language"), language);
    s->value(QStringLiteral("8955Dnload"), gsmDnload);
    s->value(QStringLiteral("isEnablePhaseCheck"), isEnablePhaseCheck);
    s->value(QStringLiteral("PowerOff"), PowerOff);
    s->value(QStringLiteral("skipUnchanged"), skipUnchanged);
    s->value(QStringLiteral("imageDnload"), imageDnload);
    s->value(QStringLiteral("imageFname"), imageFname);
    s->value(QStringLiteral("imageUartID"), imageUartID);
    s->value(QStringLiteral("imageClockOut"), imageClockOut);
    s->value(QStringLiteral("imagePowerMode"), imagePowerMode);
    s->value(QStringLiteral("stationName"), stationName);
    s->value(QStringLiteral("unitDatabase"), unitDatabase);
    s->value(QStringLiteral("skipPorts"), skipPorts);
    if (withInternal) {
        s->value(QStringLiteral("comAutoStart"), comAutoStart);
        s->value(QStringLiteral("usbAutoStart"), usbAutoStart);
        s->value(QStringLiteral("idlePollingInterval"), idlePollingInterval);
        s->value(QStringLiteral("workPollingInterval"), workPollingInterval);
        s->value(QStringLiteral("isEnableNewPort"), isEnableNewPort);
        s->value(QStringLiteral("startDelay"), startDelay);
        s->value(QStringLiteral("waitEventTimeout"), waitEventTimeout);
        s->value(QStringLiteral("requireChecksum"), requireChecksum);
    }
    if (mode == DownloadMode) {
        s->value(QStringLiteral("writeMBSN"), writeMBSN);
        s->value(QStringLiteral("writePSN"), writePSN);
        s->value(QStringLiteral("maxMBSNlen"), maxMBSNlen);
        s->value(QStringLiteral("maxPSNLen"), maxPSNLen);
        s->value(QStringLiteral("snAutoGen"), snAutoGen);
        s->value(QStringLiteral("SNDelay"), SNDelay);
        s->value(QStringLiteral("MBSNMatch"), MBSNMatch);
        s->value(QStringLiteral("PSNMatch"), PSNMatch);
    }
    s->endGroup();
}

void ToolSettings::storeAllKeys(const QString& path)
{
    SettingLoader loader(path, false);
    loadStoreKeys(&loader, true);
}

QStringList ToolSettings::keys() const
{
    // Writes every key of a fresh default object to a temporary file and reads back the group's
    // key names, so the list follows loadStoreKeys with no second list to keep in step. The
    // directory is removed when dir goes out of scope.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keys.ini"));
    ToolSettings copy(mode);
    copy.storeAllKeys(path);
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(groupName());
    return file.childKeys();
}

QString ToolSettings::UnknownKeyText(const QString& key, const QStringList& known) const
{
    const QString text = QStringLiteral("%1 is not a setting of %2").arg(key, fileName());
    // A serial-number key given in upgrade mode belongs to the download group, so the text names
    // the mode instead of listing the keys.
    if (mode == UpgradeMode && ToolSettings(DownloadMode).keys().contains(key))
        return text + QStringLiteral(": serial numbers are written in download mode only");
    return text + QStringLiteral(" (its settings: %1)").arg(known.join(QStringLiteral(", ")));
}

bool ToolSettings::applyOverrides(const QMap<QString, QString>& values, QString* error)
{
    // Every key is checked before anything is loaded, so one unknown key rejects the whole set.
    const QStringList known = keys();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!known.contains(it.key())) {
            if (error)
                *error = UnknownKeyText(it.key(), known);
            return false;
        }
    }
    QTemporaryDir dir;
    const QString given = dir.filePath(QStringLiteral("given.ini"));
    {
        // The QSettings is destroyed when its scope ends, which puts the given values on disk
        // before the loaders read the file.
        QSettings file(given, QSettings::IniFormat);
        file.beginGroup(groupName());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            file.setValue(it.key(), it.value());
    }
    // Loaded into a copy first, so that a bad value changes nothing.
    ToolSettings trial(mode);
    const QString current = dir.filePath(QStringLiteral("current.ini"));
    // The trial starts from this object's current values and then takes the given ones on top.
    storeAllKeys(current);
    {
        SettingLoader loader(current, true);
        trial.loadStoreKeys(&loader, true);
    }
    {
        SettingLoader loader(given, true);
        trial.loadStoreKeys(&loader, true);
    }
    const QString check = dir.filePath(QStringLiteral("check.ini"));
    // Writing the trial out and comparing each stored value with its given text catches a value
    // the field could not take, such as "abc" for a number key, which reads back differently.
    trial.storeAllKeys(check);
    const QMap<QString, QString> stored = GroupValues(check, groupName());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!SameValue(it.value(), stored.value(it.key()))) {
            if (error)
                *error = QStringLiteral("%1=%2: the value does not fit the setting").arg(it.key(), it.value());
            return false;
        }
    }
    // This object changes only once every given value has passed the trial.
    SettingLoader loader(given, true);
    loadStoreKeys(&loader, true);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        forgetRangeNote(it.key());
    keepNumbersInRange();
    return true;
}

int ToolSettings::portKind() const
{
    return useUsb ? 3 : 2;
}

QStringList ToolSettings::skippedPorts() const
{
    // "A, ,B" gives A and B: empty parts are skipped by the split, and parts that are empty after
    // trimming are removed.
    QStringList names = skipPorts.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& name : names)
        name = name.trimmed();
    names.removeAll(QString());
    return names;
}

bool ToolSettings::needsSnInput() const
{
    return (writeMBSN || writePSN) && !snAutoGen;
}

QString ToolSettings::mbsnPattern() const
{
    return SerialNumberPattern(snAutoGen, MBSNMatch, maxMBSNlen);
}

QString ToolSettings::psnPattern() const
{
    return SerialNumberPattern(snAutoGen, PSNMatch, maxPSNLen);
}

QRegularExpression ToolSettings::mbsnRegExp() const
{
    // anchoredPattern makes the whole text match, not just a part of it.
    return QRegularExpression(QRegularExpression::anchoredPattern(mbsnPattern()));
}

QRegularExpression ToolSettings::psnRegExp() const
{
    return QRegularExpression(QRegularExpression::anchoredPattern(psnPattern()));
}

bool ToolSettings::isMbsnLengthOk(const QString& text) const
{
    // The length must be exactly maxMBSNlen; shorter and longer both fail.
    return text.size() == maxMBSNlen;
}

bool ToolSettings::isPsnLengthOk(const QString& text) const
{
    return text.size() == maxPSNLen;
}

QString ToolSettings::generateMbsn()
{
    return generateSn(maxMBSNlen);
}

QString ToolSettings::generatePsn()
{
    return generateSn(maxPSNLen);
}

QString ToolSettings::generateSn(int length)
{
    QMutexLocker lock(&snLock_);
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Waiting out the current millisecond under the lock gives every call on this object a
    // different time stamp.
    while (now == lastSnTime_) {
        QThread::usleep(200); // the next millisecond is at most that far away
        now = QDateTime::currentMSecsSinceEpoch();
    }
    lastSnTime_ = now;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(now);
    // The text is 17 digits, yyyyMMddhhmmss followed by milliseconds. Length 20 puts three zeros
    // in front; length 10 keeps the last ten digits.
    const QString text = QStringLiteral("%1%2").arg(time.toString(QStringLiteral("yyyyMMddhhmmss")),
                                                    time.toString(QStringLiteral("zzz")));
    if (text.size() < length)
        return QString(length - text.size(), QLatin1Char('0')) + text;
    return text.right(length);
}

QString ToolSettings::snHint() const
{
    if (mode != DownloadMode || snAutoGen || !(writeMBSN || writePSN))
        return {};
    QString hint;
    if (!MBSNMatch.isEmpty())
        hint = QStringLiteral("MBSN must begin with %1;").arg(MBSNMatch);
    if (!PSNMatch.isEmpty())
        hint += QStringLiteral(" PSN must begin with %1").arg(PSNMatch);
    return hint;
}

bool ToolSettings::ImagePowerModeCode(int mode, unsigned int& code)
{
    // Modes 0 to 3 map to themselves and 4 maps to 0xFFFF; any other mode returns false and leaves
    // code unchanged.
    if (mode >= 0 && mode <= 3) {
        code = static_cast<unsigned int>(mode);
        return true;
    }
    if (mode == 4) {
        code = 0xFFFF;
        return true;
    }
    return false;
}

bool ToolSettings::isImagePowerModeValid() const
{
    unsigned int code;
    // The power mode is checked only when image download is on; otherwise any value is accepted.
    return !imageDnload || ImagePowerModeCode(imagePowerMode, code);
}
