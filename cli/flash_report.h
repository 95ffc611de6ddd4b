#pragma once
// The outcome of a vossel-flash run: a table for people, JSON for machines.

#include <QByteArray>
#include <QList>
#include <QString>

#include "cli/flash_job.h"

struct PortOutcome {
    QString port;
    FlashJobResult result;
};

// "passed", "canceled", or the failure text.
QString OutcomeText(const FlashJobResult& result);
QString SummaryTable(const QList<PortOutcome>& outcomes);
QByteArray JsonReport(const QString& firmware, const QList<PortOutcome>& outcomes);
