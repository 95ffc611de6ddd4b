// The two builds as processes: one instance per user, whichever build starts
// first; a crashed instance does not block the next start; a termination or a
// hang-up ends the tool as a confirmed close does; the screenshot tour runs a
// batch only when the command line asks for it.

#include "download/program_entry.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <memory>
#include <vector>

#include "sim/sim_module.h"
#include "tools/sample_data.h"

namespace {

class ProgramEntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        const QDir dir(root.path());
        ASSERT_TRUE(dir.mkpath("runtime"));
        // The runtime folder must be private to be used at all.
        QFile::setPermissions(dir.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
        environment.insert("XDG_DATA_HOME", dir.filePath("data"));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        lockPath = dir.filePath(QString("runtime/%1.lock").arg(InstanceLockName));
    }

    void TearDown() override
    {
        for (auto& process : running) {
            process->kill();
            process->waitForFinished(30000);
        }
    }

    QProcess* startTool(const char* program, const QStringList& options = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(program, QStringList{"--workdir", QDir(root.path()).filePath("work")} + options);
        process->waitForStarted(30000);
        running.push_back(std::move(process));
        return running.back().get();
    }

    // True once the lock file names `process` as its holder.
    bool waitUntilHolder(QProcess* process)
    {
        const QByteArray pid = QByteArray::number(process->processId());
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            QFile file(lockPath);
            if (file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == pid)
                return true;
            if (process->state() == QProcess::NotRunning)
                return false;
            QThread::msleep(50);
        }
        return false;
    }

    // Sample inputs and settings in the work directory, and one simulated
    // module published as COM1 where the tool's scanner looks.
    void plugModule(vsim::Timing timing)
    {
        const QDir dir(root.path());
        QString error;
        ASSERT_TRUE(samples::WriteSamples(dir.filePath("work"), samples::SampleOptions{}, &error)) << qPrintable(error);
        QFile ini(dir.filePath("work/cfg/download.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[download]\nlodFname=firmware.lod\ncomAutoStart=0\nstartDelay=10\nidlePollingInterval=50\n");
        ini.close();
        vsim::ModuleOptions options;
        options.timing = timing;
        module = std::make_unique<vsim::Module>(options);
        std::string simError;
        ASSERT_TRUE(module->start(&simError)) << simError;
        ASSERT_TRUE(dir.mkpath("ports"));
        ASSERT_TRUE(QFile::link(QString::fromStdString(module->portPath()), dir.filePath("ports/COM1")));
        environment.insert("VOSSEL_PORT_DIRS", dir.filePath("ports"));
    }

    // The screenshot tour of one port: it starts a batch once the module is found.
    QProcess* startTour()
    {
        return startTool(VOSSEL_MERROW_PROGRAM,
                         {"--screenshot-tour", QDir(root.path()).filePath("shots"), "--screenshot-ports", "1"});
    }

    QTemporaryDir root;
    std::unique_ptr<vsim::Module> module;
    QProcessEnvironment environment;
    QString lockPath;
    std::vector<std::unique_ptr<QProcess>> running;
};

TEST_F(ProgramEntryTest, ASecondInstanceOfEitherBuildIsRefusedWithMinusOne)
{
    QProcess* first = startTool(VOSSEL_MERROW_PROGRAM);
    ASSERT_TRUE(waitUntilHolder(first)) << first->readAllStandardError().toStdString();

    for (const char* program : {VOSSEL_MERROW_PROGRAM, VOSSEL_CORVANE_PROGRAM}) {
        QProcess* second = startTool(program);
        ASSERT_TRUE(second->waitForFinished(60000)) << program;
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit) << program;
        EXPECT_EQ(second->exitCode(), 255) << program; // -1 as the system reports it
        EXPECT_TRUE(second->readAllStandardError().contains("You have already run an application.")) << program;
    }
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(QDir(root.path()).exists("work")) << "the work directory is made on the first start";
}

TEST_F(ProgramEntryTest, ALockLeftByACrashedInstanceDoesNotBlockTheNextStart)
{
    QProcess* crashed = startTool(VOSSEL_CORVANE_PROGRAM);
    ASSERT_TRUE(waitUntilHolder(crashed));
    crashed->kill();
    ASSERT_TRUE(crashed->waitForFinished(30000));
    ASSERT_TRUE(QFile::exists(lockPath)) << "the crash leaves the file behind";

    QProcess* next = startTool(VOSSEL_MERROW_PROGRAM);
    EXPECT_TRUE(waitUntilHolder(next)) << next->readAllStandardError().toStdString();
}

TEST_F(ProgramEntryTest, AWorkDirectoryThatCannotBeMadeStopsTheStartWithItsReason)
{
    QFile blocker(QDir(root.path()).filePath("work"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    QProcess* tool = startTool(VOSSEL_MERROW_PROGRAM);
    ASSERT_TRUE(tool->waitForFinished(60000));
    EXPECT_EQ(tool->exitCode(), 255);
    EXPECT_TRUE(tool->readAllStandardError().contains("work directory"));
}

// The session ends (SIGHUP) or the system shuts down (SIGTERM) in the middle of
// a batch: the running row's worker stops and closes its port, and the tool
// exits as the signal's end (128 + its number) instead of being killed by it.
class ProgramEntryTerminationTest : public ProgramEntryTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramEntryTerminationTest, StopsTheRunningRowsAndExits)
{
    const QDir dir(root.path());
    ASSERT_NO_FATAL_FAILURE(plugModule(vsim::Timing::Realistic)); // programming lasts seconds
    // The screenshot tour presses Start once the module is found.
    QProcess* tool = startTour();
    const auto runLog = [&] {
        const QStringList logs = QDir(dir.filePath("work/log")).entryList({"download.*.log"}, QDir::Files);
        QFile file(dir.filePath("work/log/" + logs.value(0)));
        return logs.isEmpty() || !file.open(QIODevice::ReadOnly) ? QString() : QString::fromUtf8(file.readAll());
    };
    for (QDeadlineTimer deadline(60000); !runLog().contains("Program ...") && !deadline.hasExpired();)
        QThread::msleep(20);
    ASSERT_TRUE(runLog().contains("Program ...")) << qPrintable(runLog() + tool->readAllStandardError());

    ::kill(static_cast<pid_t>(tool->processId()), GetParam());
    ASSERT_TRUE(tool->waitForFinished(30000));
    EXPECT_EQ(tool->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool->exitCode(), 128 + GetParam());
    EXPECT_TRUE(runLog().contains(QRegularExpression("Close port .*COM1"))) << qPrintable(runLog());
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEntryTerminationTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "Termination" : "HangUp"); });

// The documentation's pictures: one batch on the simulated module the scanner
// finds, a picture of each stage, and exit 0 because every row passed.
TEST_F(ProgramEntryTest, TheScreenshotTourRunsOneBatchWhenTheCommandLineAsksForIt)
{
    const QDir dir(root.path());
    ASSERT_NO_FATAL_FAILURE(plugModule(vsim::Timing::Fast));
    QProcess* tour = startTour();
    ASSERT_TRUE(tour->waitForFinished(120000)) << tour->readAllStandardError().toStdString();
    EXPECT_EQ(tour->exitCode(), 0) << tour->readAllStandardError().toStdString();
    for (const char* shot : {"main-before-start.png", "setup-dialog.png", "main-finished.png", "units-window.png"})
        EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("shots/%1").arg(QLatin1String(shot))))) << shot;

    QProcess* refused = startTool(VOSSEL_MERROW_PROGRAM, {"--screenshot-tour", dir.filePath("shots"),
                                                          "--screenshot-ports", "none"});
    ASSERT_TRUE(refused->waitForFinished(60000));
    EXPECT_EQ(refused->exitCode(), 1);
    EXPECT_TRUE(refused->readAllStandardError().contains("--screenshot-ports takes a number of ports, not none"));
}

} // namespace
