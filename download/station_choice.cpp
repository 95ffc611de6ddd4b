/*
 * Checks the station names in the tool settings against the station list of cfg/PhaseCheck.ini,
 * and checks the station file's magic. Each check returns text for the operator, or an empty
 * string when there is no problem. currentStation is checked before checkStation, and only the
 * first problem is reported.
 */
#include "download/station_choice.h"

#include "download/tool_settings.h"
#include "factory/station_setting.h"

namespace {

QString NameProblem(const QString& key, const QString& name, const QStringList& listed)
{
    // An empty name is never reported, whatever the list holds.
    if (name.isEmpty() || listed.contains(name))
        return {};
    if (listed.isEmpty())
        return QStringLiteral("%1 %2 is not a station: cfg/PhaseCheck.ini lists none (missing, or not a version 2 "
                              "station file)")
            .arg(key, name);
    QString text = QStringLiteral("%1 %2 is not a station of cfg/PhaseCheck.ini, which lists %3")
                       .arg(key, name, listed.join(QStringLiteral(", ")));
    // Reached only when no exact match exists: name "smt" with a listed "SMT" adds the case hint
    // naming "SMT".
    for (const QString& station : listed)
        if (station.compare(name, Qt::CaseInsensitive) == 0)
            return text + QStringLiteral(" (names are case-sensitive: did you mean %1?)").arg(station);
    return text;
}

} // namespace

QString UnlistedStationProblem(const ToolSettings& s, const QStringList& listed)
{
    if (!s.isPhaseCheck)
        return {};
    const QString current = NameProblem(QStringLiteral("currentStation"), s.currentStation, listed);
    return current.isEmpty() ? NameProblem(QStringLiteral("checkStation"), s.checkStation, listed) : current;
}

QString UnlistedStationProblem(const ToolSettings& s)
{
    StationSetting* stations = StationSetting::Instance();
    // A file that is not version 2 counts as listing no stations, so any non-empty name gets the
    // "lists none" text.
    return UnlistedStationProblem(s, stations->isVersion2() ? stations->getStationNames() : QStringList());
}

QString StationFileProblem()
{
    const QString problem = StationSetting::Instance()->magicProblem();
    return problem.isEmpty() ? QString() : QStringLiteral("Invalid station setting magic: %1").arg(problem);
}
