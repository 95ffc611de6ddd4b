#pragma once
// Unit records for other programs: CSV with every column (a header line of
// the column names), and JSON, an array of objects named as the columns.
// Times are ISO 8601 in UTC.

#include <QByteArray>
#include <QList>

#include "records/unit_record.h"

QByteArray RecordCsv(const QList<UnitRecord>& records);
QByteArray RecordJson(const QList<UnitRecord>& records);
