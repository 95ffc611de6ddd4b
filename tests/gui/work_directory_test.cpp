/*
 * Tests how the work folder is chosen and entered. The parameterised cases check the order of
 * ChooseWorkDirectory's rules: a requested folder wins, then the program folder if it holds cfg/,
 * and otherwise the user data folder. The EnterWorkDirectory tests check that a missing chain of
 * folders is created and made current. They also check that a path blocked by a regular file fails
 * with an error naming that path, and that an empty path fails too.
 */
#include "download/work_directory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "tests/support/scoped_state.h"

namespace {

struct WorkDirectoryCase {
    const char* name;
    bool requested;
    bool applicationHasCfg;
    // Any text other than "requested" or "application" selects userDataDir in the test below.
    const char* expected; // "requested", "application" or "user"
};

class ChooseWorkDirectoryTest : public ::testing::TestWithParam<WorkDirectoryCase> {};

TEST_P(ChooseWorkDirectoryTest, PicksTheFolderOfTheRules)
{
    const WorkDirectoryCase& c = GetParam();
    // Each case gets its own temporary root, so the app/cfg folder of one case cannot leak into
    // the next.
    QTemporaryDir root;
    const QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath("app"));
    if (c.applicationHasCfg) {
        ASSERT_TRUE(dir.mkpath("app/cfg"));
    }
    WorkDirectoryPlaces places;
    // An empty QString means no folder was requested. The "chosen" and "user/vossel" folders are
    // never created, so the first rule wins whether or not the requested folder exists.
    places.requested = c.requested ? dir.filePath("chosen") : QString();
    places.applicationDir = dir.filePath("app");
    places.userDataDir = dir.filePath("user/vossel");
    const QString expected = QString(c.expected) == "requested"   ? places.requested
                             : QString(c.expected) == "application" ? places.applicationDir
                                                                    : places.userDataDir;
    EXPECT_EQ(ChooseWorkDirectory(places), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ChooseWorkDirectoryTest,
    ::testing::Values(WorkDirectoryCase{"AnOptionWinsOverAPortableInstall", true, true, "requested"},
                      WorkDirectoryCase{"AnOptionWinsOverTheUserFolder", true, false, "requested"},
                      WorkDirectoryCase{"AProgramFolderWithCfgIsAPortableInstall", false, true, "application"},
                      WorkDirectoryCase{"AnInstalledProgramWorksInTheUserFolder", false, false, "user"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnterWorkDirectory, CreatesAMissingFolderAndMakesItCurrent)
{
    QTemporaryDir root;
    // It is declared after root, so it is destroyed first and the old current directory is back
    // before the temporary folder is removed.
    const vtest::ScopedCurrentDir restored;
    const QString target = QDir(root.path()).filePath("user/data/vossel");
    QString error;
    ASSERT_TRUE(EnterWorkDirectory(target, &error)) << error.toStdString();
    // Canonical paths are compared so that a symlinked temporary location still compares equal to
    // the directory that was entered.
    EXPECT_EQ(QDir::current().canonicalPath(), QDir(target).canonicalPath());
}

TEST(EnterWorkDirectory, AFolderThatCannotBeMadeIsAnErrorThatNamesIt)
{
    QTemporaryDir root;
    // A regular file at this path means no folder can be made below it.
    const QString blocker = QDir(root.path()).filePath("file");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QString error;
    EXPECT_FALSE(EnterWorkDirectory(blocker + "/below", &error));
    EXPECT_TRUE(error.contains(blocker)) << error.toStdString();
    // An empty target is refused as well.
    EXPECT_FALSE(EnterWorkDirectory(QString(), &error));
}

} // namespace
