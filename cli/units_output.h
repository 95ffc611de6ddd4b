#pragma once
// How vossel-units prints unit records for people: a table, a unit's
// history, and the statistics (CSV and JSON come from unit_export.h).

#include <QByteArray>
#include <QList>
#include <QString>

#include "records/unit_export.h"
#include "records/unit_record.h"
#include "records/unit_stats.h"

QString RecordTable(const QList<UnitRecord>& records);
// Every run of a unit, oldest first, with its steps.
QString UnitHistory(const QList<UnitRecord>& runs);
QString StatsText(const UnitStats& stats);
