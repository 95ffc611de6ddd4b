// vossel-make-samples in a work directory that already holds files: an
// operator's station file and firmware are not replaced without --force.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct ProgramRun {
    int exitCode = -1;
    QString err;
};

// Runs the program named by the VOSSEL_MAKE_SAMPLES_PROGRAM build definition and allows it 60 s.
// An abnormal exit is reported as -1, so a crash never looks like success (0) or refusal (2).
ProgramRun MakeSamples(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(VOSSEL_MAKE_SAMPLES_PROGRAM), args);
    // EXPECT rather than ASSERT, because a fatal assertion cannot return a value from a helper.
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The order matters. A first run fills the directory, the station file is then edited, and a
// second run without --force must exit 2, name the file, point to --force and leave the edit in
// place. Only the forced run may rewrite the file.
TEST(MakeSamplesProgram, KeepsAnExistingWorkDirectoryUnlessForced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString stations = dir.filePath(QStringLiteral("cfg/PhaseCheck.ini"));
    ASSERT_EQ(MakeSamples({dir.path()}).exitCode, 0);
    QFile edited(stations);
    ASSERT_TRUE(edited.open(QIODevice::WriteOnly | QIODevice::Truncate));
    edited.write("[STATION]\nSTATION 0=OURS\n");
    edited.close();

    const ProgramRun refused = MakeSamples({dir.path()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("cfg/PhaseCheck.ini"))) << qPrintable(refused.err);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--force replaces them"))) << qPrintable(refused.err);
    EXPECT_EQ(Read(stations), QByteArray("[STATION]\nSTATION 0=OURS\n"));

    EXPECT_EQ(MakeSamples({QStringLiteral("--force"), dir.path()}).exitCode, 0);
    EXPECT_NE(Read(stations), QByteArray("[STATION]\nSTATION 0=OURS\n"));
}

} // namespace
