/*
 * Gives gtest readable printouts of Qt values in failed comparisons: a null QString prints as
 * null, apart from an empty one printed as "", lists print item by item, and id lists print in
 * hex.
 */
#pragma once
// Readable gtest output for the Qt types that the settings tests compare.

#include <QList>
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << (text.isNull() ? "null" : ('"' + text.toStdString() + '"'));
}

inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        *out << (i ? ", " : "");
        PrintTo(list[i], out);
    }
    *out << ']';
}

inline void PrintTo(const QList<unsigned int>& ids, std::ostream* out)
{
    *out << '[';
    for (qsizetype i = 0; i < ids.size(); ++i)
        *out << (i ? ", " : "") << "0x" << std::hex << ids[i] << std::dec;
    *out << ']';
}
