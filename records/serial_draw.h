#pragma once
// Serial numbers that stay unique across a line: a generated number is
// reserved in the database before any module gets it; when another station,
// an earlier day or a wrap of the rightmost digits took it already, the next
// free number of the same pattern is used instead.

#include <QString>

class UnitStore;

// The number after `value`: its trailing digits counted up by one within
// their width (wrapping to zeros), everything before them kept.
QString NextSerial(const QString& value);

// Reserves `candidate` (kind "mbsn" or "psn") for `station`, or the first
// free number after it. Empty, with `error`, when the database fails or every
// number of the pattern is taken.
QString ReserveSerial(UnitStore& store, const QString& kind, const QString& candidate, const QString& station,
                      QString* error);
