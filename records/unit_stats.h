#pragma once
// Figures of a set of unit records: runs, passed, failed, yield, run times,
// grouped by station, day, hour, firmware or step, and the failures by step
// and text, largest first. Times of day are UTC.

#include <QList>
#include <QString>

#include "records/unit_record.h"

enum class StatsGrouping { None, Station, Day, Hour, Firmware, Step };

// "station", "day", "hour", "firmware", "step"; false for any other word.
bool ParseStatsGrouping(const QString& word, StatsGrouping& grouping);

struct UnitFigures {
    QString group;    // the group's key; empty without grouping
    int runs = 0;
    int units = 0;    // distinct units (by MBSN, else PSN, else IMEI, else the record)
    int passed = 0;
    int failed = 0;
    int canceled = 0;
    double yieldPercent = 0; // passed of passed and failed; 0 without either
    qint64 medianMs = 0;
    qint64 p95Ms = 0;
};

struct FailureCount {
    QString step; // the step's name, "-" when the run reached none
    QString message;
    int count = 0;
};

struct UnitStats {
    UnitFigures total;
    QList<UnitFigures> groups; // in the key's order
    QList<FailureCount> failures;
    QList<qint64> runTimesMs;  // of every finished run, ascending
};

UnitStats ComputeUnitStats(const QList<UnitRecord>& records, StatsGrouping grouping);
// The figures of every hour, for the yield chart, in time order.
QList<UnitFigures> HourlyFigures(const QList<UnitRecord>& records);
