#pragma once
// How a value read from an INI file becomes text and numbers. Internal to the library.

#include <QString>
#include <QVariant>

// The value as the file wrote it. QSettings hands back an unquoted value that
// contains commas as a list of its pieces; those are joined with "," again so
// that a caller sees one text whatever the quoting was.
QString SettingValueText(const QVariant& value);

// An unsigned 32-bit number in C notation: "0x"/"0X" hexadecimal, a leading "0"
// octal, else decimal. Surrounding white space is ignored; a sign, a stray
// character or a value above 0xFFFFFFFF does not convert (returns 0, *ok false).
unsigned int ParseCNumber(const QString& text, bool* ok = nullptr);
