// The stations a batch names are checked against the station file before any
// port starts: a name it does not list would leave the flag unwritten.

#include <gtest/gtest.h>

#include "download/station_choice.h"
#include "download/tool_settings.h"

namespace {

// The list order matters, because the messages quote the stations in this order.
const QStringList kListed = {"SMT", "BT", "FT", "CAL"};

struct StationCase {
    const char* name;
    bool phaseCheck;
    const char* current;
    const char* check;
    QStringList listed;
    // This is an empty string rather than null, because it becomes the expected QString.
    const char* problem; // empty: accepted
};

// Prints only the case name, so gtest does not dump the whole struct when a case fails.
void PrintTo(const StationCase& c, std::ostream* out)
{
    *out << c.name;
}

class StationChoiceTest : public ::testing::TestWithParam<StationCase> {};

TEST_P(StationChoiceTest, RefusesNamesTheStationFileDoesNotList)
{
    const StationCase& c = GetParam();
    // Only the phase-check flag and the two station names are set; every other setting keeps its
    // download-mode default.
    ToolSettings s(ToolSettings::DownloadMode);
    s.isPhaseCheck = c.phaseCheck;
    s.currentStation = QString::fromLatin1(c.current);
    s.checkStation = QString::fromLatin1(c.check);

    EXPECT_EQ(UnlistedStationProblem(s, c.listed), QString::fromLatin1(c.problem));
}

// Empty names pass; with the phase check off any name passes; a name that differs from a listed
// one only in case gets a hint naming that station; an empty list gets its own message instead of
// quoting no names.
INSTANTIATE_TEST_SUITE_P(
    Stations, StationChoiceTest,
    ::testing::Values(
        StationCase{"ListedNamesPass", true, "FT", "SMT", kListed, ""},
        StationCase{"NoStationsPass", true, "", "", kListed, ""},
        StationCase{"AnythingPassesWithoutThePhaseCheck", false, "XX", "yy", kListed, ""},
        StationCase{"AnUnknownCurrentStationIsNamedWithTheList", true, "XX", "", kListed,
                    "currentStation XX is not a station of cfg/PhaseCheck.ini, which lists SMT, BT, FT, CAL"},
        StationCase{"ACaseOnlyDifferenceNamesTheNearMatch", true, "ft", "", kListed,
                    "currentStation ft is not a station of cfg/PhaseCheck.ini, which lists SMT, BT, FT, CAL "
                    "(names are case-sensitive: did you mean FT?)"},
        StationCase{"AnUnknownCheckStationIsNamed", true, "FT", "QA", kListed,
                    "checkStation QA is not a station of cfg/PhaseCheck.ini, which lists SMT, BT, FT, CAL"},
        StationCase{"NoStationFileListsNone", true, "FT", "", QStringList(),
                    "currentStation FT is not a station: cfg/PhaseCheck.ini lists none (missing, or not a version 2 "
                    "station file)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
