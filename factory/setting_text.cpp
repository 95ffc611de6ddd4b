#include "factory/setting_text.h"

#include <QStringList>

QString SettingValueText(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

namespace {

int DigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return 99;
}

} // namespace

unsigned int ParseCNumber(const QString& text, bool* ok)
{
    if (ok)
        *ok = false;
    QStringView digits = QStringView(text).trimmed();
    int base = 10;
    if (digits.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        digits = digits.mid(2);
    } else if (digits.size() > 1 && digits.front() == u'0') {
        base = 8;
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return 0;
    unsigned long long number = 0;
    for (QChar c : digits) {
        const int digit = DigitValue(c);
        if (digit >= base)
            return 0;
        number = number * base + digit;
        if (number > 0xFFFFFFFFull)
            return 0;
    }
    if (ok)
        *ok = true;
    return static_cast<unsigned int>(number);
}
