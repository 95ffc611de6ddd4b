#pragma once
// The outcome of a vossel-flash run: a table for people, JSON for machines.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "cli/port_outcome.h"

struct BatchFacts {
    QString mode;     // "download" or "upgrade"
    QString firmware; // the firmware file named, empty without one
    QString log;      // the run log written, empty without one
    QStringList notes; // facts about the inputs (a file without a checksum line)
};

// port, chip, step reached, result, time and the failure text.
QString SummaryTable(const QList<PortOutcome>& outcomes);
QByteArray JsonReport(const BatchFacts& facts, const QList<PortOutcome>& outcomes);
