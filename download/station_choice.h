#pragma once
// Whether the stations that the tool settings name are stations of
// "cfg/PhaseCheck.ini". A name the file does not list has no flag in the
// factory block: the check would always fail and the flag would never be
// written, so a batch is refused before it starts.

#include <QString>
#include <QStringList>

class ToolSettings;

// Empty when `currentStation` and `checkStation` are fine (or the phase check
// is off); else the text for the operator, naming the value, the stations of
// `listed` and, when only the letter case differs, the near match.
QString UnlistedStationProblem(const ToolSettings& settings, const QStringList& listed);
// The same against the station file of the current directory.
QString UnlistedStationProblem(const ToolSettings& settings);

// Empty when the station file gives factory data (every run reads the factory
// block); else "Invalid station setting magic: " with why, naming the file.
QString StationFileProblem();
