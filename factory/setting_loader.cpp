#include "factory/setting_loader.h"

#include "factory/setting_keys.h"
#include "factory/setting_text.h"
#include "link/trace.h"

SettingLoader::SettingLoader(const QString& path, bool load)
    : load_(load)
    , settings_(FindSettingFile(path), QSettings::IniFormat)
{
}

SettingLoader::~SettingLoader()
{
    if (load_)
        return;
    // QSettings would drop a failed write silently; the operator must learn that
    // the file on disk does not hold what was stored.
    settings_.sync();
    if (settings_.status() != QSettings::NoError)
        VosselTrace(1, "SettingLoader: %s: the settings could not be written", qUtf8Printable(settings_.fileName()));
}

bool SettingLoader::isLoad() const
{
    return load_;
}

void SettingLoader::beginGroup(const QString& group)
{
    groups_.append(group);
}

void SettingLoader::endGroup()
{
    if (!groups_.isEmpty())
        groups_.removeLast();
}

QString SettingLoader::fullKey(const QString& key) const
{
    return groups_.isEmpty() ? key : groups_.join(QLatin1Char('/')) + QLatin1Char('/') + key;
}

// Written as spelled; the same key in another letter case goes, so that the
// file never holds two values for it.
void SettingLoader::store(const QString& key, const QVariant& v)
{
    const QString spelled = fullKey(key);
    for (const QString& stored : settings_.allKeys()) {
        if (stored != spelled && stored.compare(spelled, Qt::CaseInsensitive) == 0)
            settings_.remove(stored);
    }
    settings_.setValue(spelled, v);
}

// The stored text of key, or false when the file has no such key.
bool SettingLoader::fetch(const QString& key, QString& text)
{
    return ReadSettingText(settings_, fullKey(key), text);
}

// The stored value still becomes 0 (callers rely on that), but the operator
// learns which file and key hold the bad text instead of a silent change.
void SettingLoader::reportUnconvertible(const QString& key, const QString& text, const char* type) const
{
    VosselTrace(1, "SettingLoader: %s: %s=\"%s\" is not %s, read as 0",
                qUtf8Printable(settings_.fileName()), qUtf8Printable(fullKey(key)), qUtf8Printable(text), type);
}

void SettingLoader::value(const QString& key, QList<unsigned int>& v)
{
    if (!load_) {
        QStringList pieces;
        for (unsigned int id : v)
            pieces << QString::asprintf("0x%08X", id);
        store(key, pieces.join(QLatin1String(", ")));
        return;
    }
    QString text;
    if (!fetch(key, text))
        return;
    v.clear();
    for (const QString& piece : text.split(QLatin1Char(','))) {
        bool ok = false;
        v.append(ParseCNumber(piece, &ok));
        if (!ok)
            reportUnconvertible(key, piece, "a number");
    }
}

void SettingLoader::value(const QString& key, QByteArray& v)
{
    if (!load_) {
        store(key, v);
        return;
    }
    const QString storedKey = FindSettingKey(settings_, fullKey(key));
    if (storedKey.isEmpty())
        return;
    const QVariant stored = settings_.value(storedKey, QVariant());
    v = stored.typeId() == QMetaType::QByteArray ? stored.toByteArray() : SettingValueText(stored).toUtf8();
}

void SettingLoader::value(const QString& key, QStringList& v)
{
    if (!load_) {
        store(key, v.join(QLatin1Char(',')));
        return;
    }
    QString text;
    if (fetch(key, text))
        v = text.split(QLatin1Char(','));
}

void SettingLoader::value(const QString& key, QString& v)
{
    if (!load_) {
        store(key, v);
        return;
    }
    fetch(key, v);
}

void SettingLoader::value(const QString& key, std::string& v)
{
    if (!load_) {
        store(key, QString::fromStdString(v));
        return;
    }
    QString text;
    if (fetch(key, text))
        v = text.toStdString();
}

void SettingLoader::value(const QString& key, float& v)
{
    if (!load_) {
        store(key, QString::number(double(v), 'g', 6));
        return;
    }
    QString text;
    if (!fetch(key, text))
        return;
    bool ok = false;
    v = text.toFloat(&ok);
    if (!ok) {
        v = 0;
        reportUnconvertible(key, text, "a number");
    }
}

void SettingLoader::value(const QString& key, int& v)
{
    if (!load_) {
        store(key, QString::number(v));
        return;
    }
    QString text;
    if (!fetch(key, text))
        return;
    bool ok = false;
    v = text.toInt(&ok, 10);
    if (!ok)
        reportUnconvertible(key, text, "a decimal integer");
}

void SettingLoader::value(const QString& key, unsigned int& v)
{
    if (!load_) {
        store(key, QString::number(v));
        return;
    }
    QString text;
    if (!fetch(key, text))
        return;
    bool ok = false;
    v = text.toUInt(&ok, 10);
    if (!ok)
        reportUnconvertible(key, text, "an unsigned decimal integer");
}

void SettingLoader::value(const QString& key, bool& v)
{
    if (!load_) {
        store(key, QLatin1String(v ? "1" : "0"));
        return;
    }
    QString text;
    if (!fetch(key, text))
        return;
    bool ok = false;
    v = text.toInt(&ok, 10) == 1;
    if (!ok)
        reportUnconvertible(key, text, "1 or 0");
}

template <typename T> void SettingLoader::valueArray(const QString& key, T* array, int n)
{
    beginGroup(key);
    for (int i = 0; i < n; ++i)
        value(QString::number(i), array[i]);
    endGroup();
}

void SettingLoader::valueN(const QString& key, QString* array, int n)
{
    valueArray(key, array, n);
}

void SettingLoader::valueN(const QString& key, float* array, int n)
{
    valueArray(key, array, n);
}

void SettingLoader::valueN(const QString& key, int* array, int n)
{
    valueArray(key, array, n);
}

void SettingLoader::valueN(const QString& key, unsigned int* array, int n)
{
    valueArray(key, array, n);
}
