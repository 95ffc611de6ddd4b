#include "factory/setting_text.h"

#include <QStringList>

#include "image/number_text.h"

QString SettingValueText(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

unsigned int ParseCNumber(const QString& text, bool* ok)
{
    unsigned int value = 0;
    const bool parsed = image_text::ParseCUnsigned(text.toStdString(), value);
    if (ok)
        *ok = parsed;
    return parsed ? value : 0;
}
