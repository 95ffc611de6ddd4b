#pragma once
// One self-contained HTML page of unit statistics: the figures, the
// failures, and charts drawn as inline SVG (yield per hour, failures by
// step, the run-time histogram). Nothing is fetched when it is opened.

#include <QByteArray>
#include <QList>
#include <QString>

#include "records/unit_stats.h"

QByteArray StatsPage(const QString& title, const UnitStats& stats, const QList<UnitFigures>& hourly);
