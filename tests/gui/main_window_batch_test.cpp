// One whole batch through the real window: four simulated modules on
// pseudo-terminals published in a port directory, the window's own port
// scanner finds them, Start writes the firmware into all four, and the
// flashes, the rows and the run log show it.

#include "download/download_main_window.h"
#include "download/download_worker.h"
#include "download/port_controller.h"
#include "download/port_table_model.h"
#include "download/session_counter.h"
#include "download/units_window.h"
#include "image/lod_data.h"
#include "message_box_answer.h"
#include "sim/module_bay.h"
#include "tests/support/scoped_state.h"
#include "tool_work_dir.h"
#include "tools/flash_image_match.h"
#include "tools/sample_data.h"
#include "widgets/port_scan_worker.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <vector>

namespace {

constexpr int ModuleCount = 4;

class MainWindowBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(samples::WriteSamples(work.path(), samples::SampleOptions{}, &error)) << qPrintable(error);
        // The port directory as the simulator publishes it: COM<n> links to the terminals.
        ASSERT_TRUE(QDir(work.path()).mkdir("ports"));
        std::string simError;
        for (int i = 1; i <= ModuleCount; ++i)
            ASSERT_TRUE(bay.plug(i, std::make_shared<vsim::Module>(vsim::ModuleOptions{}), &simError)) << simError;
    }

    // A batch of every module pressed Start in a fresh window, with or without
    // auto-start; null when the scanner does not find the modules.
    std::unique_ptr<DownloadMainWindow> startBatch(bool autoStart)
    {
        work.writeSettings(0, [autoStart](ToolSettings& s) {
            s.lodFname = "firmware.lod";
            s.comAutoStart = autoStart;
            s.startDelay = 0;
            s.idlePollingInterval = 50;
        });
        auto window = std::make_unique<DownloadMainWindow>(nullptr, 0);
        window->show();
        if (!QTest::qWaitFor([&] { return window->model()->rowCount() == ModuleCount; }, 60000))
            return nullptr;
        window->findChild<QPushButton*>("pbStart")->click();
        return window;
    }

    QStringList column(DownloadMainWindow& window, int column) const
    {
        QStringList texts;
        for (int row = 0; row < window.model()->rowCount(); ++row)
            texts << window.model()->index(row, column).data().toString();
        return texts;
    }

    ToolWorkDir work;
    vsim::ModuleBay bay{work.filePath("ports").toStdString()};
    vtest::ScopedEnv portDirs{"VOSSEL_PORT_DIRS", work.filePath("ports").toLocal8Bit()};
};

TEST_F(MainWindowBatchTest, StartWritesTheFirmwareIntoEveryModuleItsScannerFound)
{
    work.writeSettings(0, [](ToolSettings& s) {
        s.lodFname = "firmware.lod";
        s.comAutoStart = false; // a batch that ends by itself
        s.startDelay = 10;
        s.idlePollingInterval = 50;
    });
    DownloadMainWindow window(nullptr, 0);
    window.show();
    const QStringList names{"COM1", "COM2", "COM3", "COM4"};
    ASSERT_TRUE(QTest::qWaitFor([&] { return column(window, PortTableModel::PortColumn) == names; }, 60000))
        << qPrintable(column(window, PortTableModel::PortColumn).join(' '));
    ASSERT_EQ(window.runState(), DownloadMainWindow::Ready);

    window.findChild<QPushButton*>("pbStart")->click();
    EXPECT_EQ(window.runState(), DownloadMainWindow::Running);
    EXPECT_FALSE(window.findChild<QPushButton*>("pbStart")->isEnabled());
    EXPECT_TRUE(window.findChild<QPushButton*>("pbStop")->isEnabled());
    EXPECT_FALSE(window.findChild<QPushButton*>("pbSetup")->isEnabled());
    EXPECT_FALSE(window.scanner()->isBusy()) << "a manual batch runs without scanning";

    ASSERT_TRUE(QTest::qWaitFor([&] { return window.runState() == DownloadMainWindow::Ready; }, 120000))
        << qPrintable(column(window, PortTableModel::StatusColumn).join(" | "));
    EXPECT_EQ(column(window, PortTableModel::ProgressColumn), QStringList(ModuleCount, "Passed"))
        << qPrintable(column(window, PortTableModel::StatusColumn).join(" | "));
    EXPECT_TRUE(window.scanner()->isBusy()) << "scanning resumes after the batch";
    EXPECT_EQ(window.scanner()->interval(), 50);

    LodData firmware;
    ASSERT_TRUE(firmware.load(work.filePath("firmware.lod")));
    firmware.mergeForFlash();
    for (const int number : bay.numbers())
        EXPECT_EQ(flash_match::FirstDifference(firmware, bay.module(number)->flash()), -1)
            << "first flash offset of COM" << number << " unlike the image";

    const QStringList logs = work.logFiles();
    ASSERT_EQ(logs.size(), 1);
    const QString log = work.logText(logs[0]);
    for (const QString& name : names) {
        EXPECT_TRUE(log.contains("Open port " + name + "\n")) << qPrintable(log);
        EXPECT_TRUE(log.contains("Close port " + name + "\n")) << qPrintable(log);
    }
}

// Stop ends the batch at once: no row it stopped is left In Progress, and the
// run log keeps each stopped run's last lines, sent as its worker wound down.
TEST_F(MainWindowBatchTest, StopLeavesNoRowInProgressAndKeepsTheStoppedRunsLastLines)
{
    const std::unique_ptr<DownloadMainWindow> started = startBatch(false);
    ASSERT_NE(started, nullptr);
    DownloadMainWindow& window = *started;
    PortTableModel* model = window.model();
    const auto programming = [&] {
        QStringList names;
        for (int row = 0; row < ModuleCount; ++row)
            if (model->port(row)->state() == PortInProgress && model->port(row)->step() == DownloadWorker::StepProgram)
                names << model->port(row)->portName();
        return names;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !programming().isEmpty(); }, 60000));
    const QStringList stopped = programming();

    window.findChild<QPushButton*>("pbStop")->click();
    EXPECT_FALSE(column(window, PortTableModel::ProgressColumn).contains("In Progress"))
        << qPrintable(column(window, PortTableModel::ProgressColumn).join(" | "));
    QTest::qWait(200); // whatever was still on its way
    const QString log = work.logText(work.logFiles().value(0));
    for (const QString& name : stopped)
        EXPECT_TRUE(log.contains("Close port " + name + "\n")) << qPrintable(log);
}

// A scan report made before a row locked its port (queued while the row
// started) does not show the module as gone in the middle of its run: the row
// stays In Progress, and auto-start never starts it a second time over its
// own running worker.
TEST_F(MainWindowBatchTest, AScanMadeBeforeTheRunLeavesTheRunningRowInProgress)
{
    const std::unique_ptr<DownloadMainWindow> window = startBatch(true);
    ASSERT_NE(window, nullptr);
    PortTableModel* model = window->model();
    PortController* row = model->port(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->step() == DownloadWorker::StepProgram; }, 60000));

    model->portScanned({"COM2", "COM3", "COM4"});
    EXPECT_EQ(row->state(), PortInProgress);
    model->portScanned({"COM1", "COM2", "COM3", "COM4"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->state() != PortInProgress; }, 60000));
    EXPECT_EQ(row->state(), PortPassed) << qPrintable(row->statusText());
    window->findChild<QPushButton*>("pbStop")->click();
}

// The batch's runs are counted in the window's strip and recorded: the
// Units window lists them, filters them and exports them.
TEST_F(MainWindowBatchTest, TheCounterStripAndTheUnitsWindowShowTheBatchsRuns)
{
    work.writeSettings(0, [](ToolSettings& s) {
        s.lodFname = "firmware.lod";
        s.comAutoStart = false;
        s.startDelay = 10;
        s.idlePollingInterval = 50;
        s.stationName = "LINE1-A";
    });
    // COM4's flash programmer does not start: its run fails.
    vsim::ModuleOptions failing;
    failing.faults = {"start:fail"};
    std::string simError;
    ASSERT_TRUE(bay.plug(4, std::make_shared<vsim::Module>(failing), &simError)) << simError;
    DownloadMainWindow window(nullptr, 0);
    window.show();
    EXPECT_EQ(window.sessionCounter()->text(), "Passed 0    Failed 0    Yield -");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.model()->rowCount() == ModuleCount; }, 60000));
    window.findChild<QPushButton*>("pbStart")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.runState() == DownloadMainWindow::Ready; }, 120000));

    EXPECT_EQ(window.sessionCounter()->text(), "Passed 3    Failed 1    Yield 75.0 %");
    window.findChild<QAction*>("unitsAction")->trigger();
    UnitsWindow* units = window.unitsWindow();
    ASSERT_NE(units, nullptr);
    EXPECT_TRUE(units->isVisible());
    ASSERT_EQ(units->table()->rowCount(), ModuleCount);
    for (const UnitRecord& r : units->shown())
        EXPECT_EQ(r.station, "LINE1-A");
    units->findChild<QComboBox*>()->setCurrentText("failed");
    ASSERT_EQ(units->table()->rowCount(), 1);
    EXPECT_EQ(units->table()->item(0, 2)->text(), "COM4");

    const QString csv = work.filePath("units.csv");
    ASSERT_TRUE(units->exportCsv(csv));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("id,station,port,"));
    EXPECT_TRUE(lines[1].contains(",LINE1-A,COM4,download,")) << qPrintable(lines[1]);
}

// Manual batch, typed numbers, none typed yet: Start starts nothing. A number
// typed then starts its row, and from that moment the window runs the batch:
// Start (which would load the inputs again under the running worker) and
// Setup are locked, and Stop reaches the row that waits out its start delay.
TEST_F(MainWindowBatchTest, ARowStartedByATypedNumberRunsTheBatchUntilStop)
{
    work.writeSettings(0, [](ToolSettings& s) {
        s.lodFname = "firmware.lod";
        s.comAutoStart = false;
        s.writeMBSN = true;
        s.snAutoGen = false;
        s.startDelay = 600000; // the row waits until Stop
        s.idlePollingInterval = 50;
    });
    DownloadMainWindow window(nullptr, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.model()->rowCount() == ModuleCount; }, 60000));
    AnsweredBox box;
    AnswerNextMessageBox(box, QMessageBox::Ok);
    window.findChild<QPushButton*>("pbStart")->click();
    ASSERT_EQ(box.text, "No Ports started.");
    ASSERT_EQ(window.runState(), DownloadMainWindow::Ready);

    PortTableModel* model = window.model();
    ASSERT_TRUE(model->setData(model->index(0, PortTableModel::MbsnColumn), "ABCDEFGHJK1234567"));
    ASSERT_TRUE(model->startRow(0));

    EXPECT_EQ(window.runState(), DownloadMainWindow::Running);
    EXPECT_FALSE(window.findChild<QPushButton*>("pbStart")->isEnabled());
    EXPECT_FALSE(window.findChild<QPushButton*>("pbSetup")->isEnabled());
    EXPECT_TRUE(window.findChild<QPushButton*>("pbStop")->isEnabled());
    window.findChild<QPushButton*>("pbStop")->click();
    EXPECT_EQ(window.runState(), DownloadMainWindow::Ready);
    EXPECT_FALSE(model->port(0)->isStartPending());
    EXPECT_TRUE(window.findChild<QPushButton*>("pbStart")->isEnabled());
}

struct RerunCase {
    const char* name;
    bool generated;
};

class MainWindowRerunTest : public MainWindowBatchTest, public ::testing::WithParamInterface<RerunCase> {};

// A finished row may hold another module by the next Start (swapped while the
// scanner rested): it reruns only with fresh numbers. Generated ones are drawn
// again; typed ones are cleared and wait to be typed again.
TEST_P(MainWindowRerunTest, StartRerunsAFinishedRowOnlyWithFreshNumbers)
{
    const bool generated = GetParam().generated;
    work.writeSettings(0, [generated](ToolSettings& s) {
        s.lodFname = "firmware.lod";
        s.comAutoStart = false;
        s.writeMBSN = true;
        s.snAutoGen = generated;
        s.startDelay = 10;
        s.idlePollingInterval = 50;
    });
    DownloadMainWindow window(nullptr, 0);
    window.show();
    PortTableModel* model = window.model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == ModuleCount; }, 60000));
    for (int row = 0; row < ModuleCount && !generated; ++row)
        ASSERT_TRUE(model->setData(model->index(row, PortTableModel::MbsnColumn),
                                   QStringLiteral("ABCDEFGHJK123456%1").arg(row)));
    QStringList first;
    for (int row = 0; row < ModuleCount; ++row)
        first << model->port(row)->mbsn();
    window.findChild<QPushButton*>("pbStart")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.runState() == DownloadMainWindow::Ready; }, 120000));
    ASSERT_EQ(column(window, PortTableModel::ProgressColumn), QStringList(ModuleCount, "Passed"));

    AnsweredBox box;
    if (!generated)
        AnswerNextMessageBox(box, QMessageBox::Ok);
    window.findChild<QPushButton*>("pbStart")->click();
    for (int row = 0; row < ModuleCount; ++row) {
        const QString now = model->port(row)->mbsn();
        if (generated)
            EXPECT_FALSE(first.contains(now)) << qPrintable(now) << " was written by the first run";
        else
            EXPECT_EQ(now, "") << "a typed number stays with the module it was typed for";
    }
    if (generated) {
        EXPECT_EQ(window.runState(), DownloadMainWindow::Running);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.runState() == DownloadMainWindow::Ready; }, 120000));
    } else {
        EXPECT_EQ(box.text, "No Ports started.");
        EXPECT_TRUE(model->flags(model->index(0, PortTableModel::MbsnColumn)) & Qt::ItemIsEditable)
            << "the finished row takes a number typed again";
    }
}

INSTANTIATE_TEST_SUITE_P(Numbers, MainWindowRerunTest,
                         ::testing::Values(RerunCase{"GeneratedOnesAreDrawnAgain", true},
                                           RerunCase{"TypedOnesAreTypedAgain", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
