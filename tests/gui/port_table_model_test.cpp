/*
 * Checks PortTableModel and its PortController rows through the fixture. `portScanned` feeds each
 * test's port lists, while cells, flags and roles are read per column. Batches are started with
 * `startAll` (manual or auto), ended by `stopAll` or by every row finishing, and observed through
 * `finishedAll`. Because these ports fail at once, a started row soon reaches PortFailed and tests
 * can wait on that state. The file also checks that PortLockManager sees a lock and unlock around
 * each run, that RunLog receives the worker lines of a batch, and that RunLog can reopen a file in
 * append mode.
 */
#include <gtest/gtest.h>

#include <QBrush>
#include <QFile>

#include "download/run_log.h"
#include "tests/gui/port_table_fixture.h"
#include "widgets/port_lock_manager.h"

namespace {

// Ports that no module answers on and that have no fixture lamp: a run on
// them fails at once.
const QString PortA = QStringLiteral("USB-9-1");
const QString PortB = QStringLiteral("USB-9-2");
const QString PortC = QStringLiteral("USB-9-3");

// Each test gets fresh settings, a private working directory and a model built on first use.
class PortTableModelTest : public PortTableFixture {};

TEST_F(PortTableModelTest, ScannedPortsBecomeConnectedRowsWithTheirHeadersAndCentredCells)
{
    table().portScanned({PortA, PortB});
    ASSERT_EQ(table().rowCount(), 2);
    EXPECT_EQ(table().columnCount(), 8);
    const QStringList headers = {"Enabled", "Port", "MBSN", "PSN", "Step", "Status", "Progress", "Time"};
    for (int column = 0; column < 8; ++column) {
        EXPECT_EQ(table().headerData(column, Qt::Horizontal).toString(), headers[column]);
        // Every one of the eight columns is centred.
        EXPECT_EQ(table().data(table().index(0, column), Qt::TextAlignmentRole).value<Qt::Alignment>(),
                  Qt::AlignCenter);
    }
    EXPECT_EQ(cell(1, PortTableModel::PortColumn), PortB);
    EXPECT_EQ(cell(0, PortTableModel::ProgressColumn), "Connected");
    // A new row starts checked here, while 428 shows it unchecked once `isEnableNewPort` is off.
    EXPECT_EQ(table().data(table().index(0, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(table().data(table().index(0, PortTableModel::MbsnColumn), Qt::BackgroundRole).value<QBrush>().color(),
              QColor(224, 255, 255));
}

TEST_F(PortTableModelTest, AVanishedPortTurnsNotConnectedLosesItsFlagsAndComesBackConnected)
{
    settings.isEnableNewPort = false;
    table().portScanned({PortA, PortB});
    table().portScanned({PortB});
    EXPECT_EQ(cell(0, PortTableModel::ProgressColumn), "Not Connected");
    // A vanished row's cells lose all flags except the check box, which stays usable.
    EXPECT_EQ(table().flags(table().index(0, PortTableModel::StatusColumn)), Qt::NoItemFlags);
    EXPECT_EQ(table().flags(table().index(0, 0)), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    EXPECT_EQ(table().data(table().index(1, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    table().portScanned({PortB, PortA, PortC});
    // The scan order does not reorder rows: PortA stays row 0 and PortC is appended as row 2.
    ASSERT_EQ(table().rowCount(), 3); // the returning port keeps its row
    EXPECT_EQ(cell(0, PortTableModel::ProgressColumn), "Connected");
    EXPECT_EQ(cell(2, PortTableModel::PortColumn), PortC);
}

TEST_F(PortTableModelTest, SerialNumberCellsAreEditableOnlyWhenTypedAndTheRowIsIdle)
{
    settings.writeMBSN = true;
    table().portScanned({PortA});
    const QModelIndex mbsn = table().index(0, PortTableModel::MbsnColumn);
    const QModelIndex psn = table().index(0, PortTableModel::PsnColumn);
    // Only MBSN is editable, because only `writeMBSN` is on.
    EXPECT_TRUE(table().flags(mbsn) & Qt::ItemIsEditable);
    EXPECT_FALSE(table().flags(psn) & Qt::ItemIsEditable);
    EXPECT_TRUE(table().setData(mbsn, "AB12", Qt::EditRole));
    EXPECT_EQ(cell(0, PortTableModel::MbsnColumn), "AB12");
    EXPECT_FALSE(table().setData(psn, "CD34", Qt::EditRole)); // PSN is not written
    // Once the row is in progress, its MBSN cell is no longer editable.
    row(0).setState(PortInProgress);
    EXPECT_FALSE(table().flags(mbsn) & Qt::ItemIsEditable);
}

TEST_F(PortTableModelTest, ElapsedTimeShowsMinutesAndSeconds)
{
    const struct {
        qint64 seconds;
        const char* text;
    } cases[] = {{0, "0:00"}, {59, "0:59"}, {125, "2:05"}, {3725, "62:05"}};
    for (const auto& c : cases)
        EXPECT_EQ(PortController::ElapsedText(c.seconds), c.text) << c.seconds << " s";
}

TEST_F(PortTableModelTest, ProgressOfTheGpsImageProgrammingReadsGpsAndEveryOtherGsm)
{
    table().portScanned({PortA});
    const struct {
        int step;
        const char* text;
        const char* name;
    } cases[] = {{14, "GPS 40%", "Program Image"}, {4, "GSM 40%", "Program"}, {12, "GSM 40%", "Send Image Data"}};
    for (const auto& c : cases) {
        row(0).workerStep(c.step);
        row(0).workerProgress(40);
        EXPECT_EQ(cell(0, PortTableModel::StatusColumn), c.text) << "step " << c.step;
        EXPECT_EQ(cell(0, PortTableModel::StepColumn), c.name) << "step " << c.step;
    }
}

TEST_F(PortTableModelTest, AnIdleRowShowsThePrefixHintUntilItHasAMessageOfItsOwn)
{
    settings.writeMBSN = true;
    settings.writePSN = true;
    settings.MBSNMatch = "AB";
    settings.PSNMatch = "CD";
    table().portScanned({PortA});
    // Both prefix rules are joined by "; " while the row has no message.
    EXPECT_EQ(cell(0, PortTableModel::StatusColumn), "MBSN must begin with AB; PSN must begin with CD");
    // Writing the display role of the status cell stores the row's own message, which then
    // replaces the hint.
    table().setData(table().index(0, PortTableModel::StatusColumn), "MBSN is invalid,please fill or improve it!",
                    Qt::DisplayRole);
    EXPECT_EQ(cell(0, PortTableModel::StatusColumn), "MBSN is invalid,please fill or improve it!");
}

TEST_F(PortTableModelTest, StartLeavesARowWithAShortMbsnConnectedWithTheReasonAndSelectsItsCell)
{
    settings.writeMBSN = true;
    settings.maxMBSNlen = 17;
    table().portScanned({PortA, PortB});
    // With a limit of 17, the 16-character MBSN of row 0 is rejected at start and the 17-character
    // one of row 1 passes.
    table().setData(table().index(0, PortTableModel::MbsnColumn), QString(16, 'A'));
    table().setData(table().index(1, PortTableModel::MbsnColumn), QString(17, 'B'));
    QSignalSpy select(&table(), &PortTableModel::setCurrentIndex);
    // `startAll` returns the number of rows it started, here only row 1.
    EXPECT_EQ(table().startAll(&inputs, false), 1);
    EXPECT_EQ(row(0).state(), PortConnected);
    EXPECT_EQ(cell(0, PortTableModel::StatusColumn), "MBSN is invalid,please fill or improve it!");
    EXPECT_EQ(table().data(table().index(0, PortTableModel::MbsnColumn), Qt::ForegroundRole).value<QBrush>().color(),
              QColor(Qt::red));
    ASSERT_EQ(select.count(), 1);
    EXPECT_EQ(select.at(0).at(0).toModelIndex(), table().index(0, PortTableModel::MbsnColumn));
    // Row 1 may still be waiting for its start or may already have left Connected, so either is
    // accepted.
    EXPECT_TRUE(row(1).isStartPending() || row(1).state() != PortConnected);
}

TEST_F(PortTableModelTest, StartWithNoRowReadyStartsNothing)
{
    EXPECT_EQ(table().startAll(&inputs, false), 0);
    table().portScanned({PortA});
    // With every row unchecked nothing is ready, so nothing is started or left pending.
    table().selectAll(false);
    EXPECT_EQ(table().startAll(&inputs, false), 0);
    EXPECT_FALSE(row(0).isStartPending());
}

TEST_F(PortTableModelTest, APortThatVanishesDuringItsStartDelayIsNotStartedAndEndsTheBatch)
{
    settings.startDelay = 150;
    table().portScanned({PortA});
    QSignalSpy finished(&table(), &PortTableModel::finishedAll);
    ASSERT_EQ(table().startAll(&inputs, false), 1);
    // The port vanishes inside the 150 ms delay, which must cancel the pending start.
    table().portScanned({});
    EXPECT_FALSE(row(0).isStartPending());
    QTest::qWait(300);
    EXPECT_EQ(row(0).state(), PortNotConnected);
    // The batch had one row and it went, so `finishedAll` fires once.
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(PortTableModelTest, TheBatchIsNotFinishedWhileRowsStillWaitForTheirStart)
{
    settings.startDelay = 200;
    table().portScanned({PortA, PortB});
    QSignalSpy finished(&table(), &PortTableModel::finishedAll);
    ASSERT_EQ(table().startAll(&inputs, false), 2);
    // The change comes while both starts are pending, and the batch must not count as finished.
    table().portScanned({PortA, PortB, PortC}); // a change elsewhere asks whether the batch is over
    EXPECT_EQ(finished.count(), 0);
    ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(table().isStarted());
    EXPECT_EQ(row(0).state(), PortFailed);
    EXPECT_EQ(row(1).state(), PortFailed);
    EXPECT_EQ(row(2).state(), PortConnected); // came after the start
}

TEST_F(PortTableModelTest, AutoStartStartsPortsAsTheyAppearAndKeepsTheTableStarted)
{
    QSignalSpy finished(&table(), &PortTableModel::finishedAll);
    // In auto mode an empty table starts nothing but stays started, so ports that appear later are
    // started.
    EXPECT_EQ(table().startAll(&inputs, true), 0);
    table().portScanned({PortA});
    ASSERT_TRUE(waitForState(0, PortFailed));
    table().portScanned({PortA, PortB});
    ASSERT_TRUE(waitForState(1, PortFailed));
    // Auto mode never ends its batch on its own, even when every row has failed.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(table().isStarted());
    table().stopAll();
    table().portScanned({PortA, PortB, PortC});
    // The wait gives a wrongly started row time to leave Connected.
    QTest::qWait(50);
    EXPECT_EQ(row(2).state(), PortConnected);
}

TEST_F(PortTableModelTest, TickingInAutoModeRestartsCanceledRowsButNotFailedOnes)
{
    settings.startDelay = 60000; // the start stays pending: only whether it was asked for counts
    table().portScanned({PortA, PortB});
    // Rows are unchecked first, so the auto start leaves none pending.
    table().selectAll(false);
    table().startAll(&inputs, true);
    row(0).setState(PortFailed);
    row(1).setState(PortCanceled);
    // Checking rows again in auto mode starts the canceled row but not the failed one.
    table().selectAll(true);
    EXPECT_FALSE(row(0).isStartPending());
    EXPECT_TRUE(row(1).isStartPending());
    table().selectAll(false);
    // `stopAll` drops the pending start.
    table().stopAll();
    EXPECT_FALSE(row(1).isStartPending());
}

TEST_F(PortTableModelTest, GeneratedSerialNumbersFollowTheGeneratorSwitch)
{
    settings.writeMBSN = true;
    settings.writePSN = true;
    settings.snAutoGen = true;
    table().portScanned({PortA});
    EXPECT_EQ(row(0).mbsn().size(), 17);
    EXPECT_EQ(row(0).psn().size(), 20);
    // A generated number cannot be edited.
    EXPECT_FALSE(table().flags(table().index(0, PortTableModel::MbsnColumn)) & Qt::ItemIsEditable);
    settings.snAutoGen = false;
    // With the generator off, the refresh clears both generated numbers.
    table().refreshAllSerialNumbers();
    EXPECT_TRUE(row(0).mbsn().isEmpty());
    EXPECT_TRUE(row(0).psn().isEmpty());
}

struct SwitchBackCase {
    const char* name;
    bool generated;
};

class SerialNumberSwitchBackTest : public PortTableModelTest, public ::testing::WithParamInterface<SwitchBackCase> {};

// A number that is not written stays in no row: when it is switched on again,
// the row that got another module meanwhile never starts with the number of
// the module before (a generated one is drawn afresh, a typed one is typed again).
TEST_P(SerialNumberSwitchBackTest, ANumberSwitchedBackOnIsNeverTheOneOfTheModuleBefore)
{
    settings.writeMBSN = true;
    settings.writePSN = true;
    settings.snAutoGen = GetParam().generated;
    table().portScanned({PortA});
    if (!GetParam().generated) {
        ASSERT_TRUE(table().setData(table().index(0, PortTableModel::PsnColumn), "PSN00000000000000001"));
    }
    const QString before = row(0).psn();
    settings.writePSN = false;
    table().refreshAllSerialNumbers();
    // An empty scan and then the same port stand for a module swap on the same row.
    table().portScanned({}); // the module is swapped for another
    table().portScanned({PortA});
    settings.writePSN = true;
    table().refreshAllSerialNumbers();
    EXPECT_TRUE(row(0).psn() != before) << "the row still holds " << qPrintable(before);
    // A generated PSN comes back as a fresh 20-character number, while a typed one comes back
    // empty.
    EXPECT_EQ(row(0).psn().size(), GetParam().generated ? 20 : 0);
}

INSTANTIATE_TEST_SUITE_P(Numbers, SerialNumberSwitchBackTest,
                         ::testing::Values(SwitchBackCase{"GeneratedOnesAreDrawnAfresh", true},
                                           SwitchBackCase{"TypedOnesAreTypedAgain", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Records lock and unlock calls in order and locks nothing.
class RecordingLock : public PortLockManager {
public:
    void lockPort(const QString& port) override { events << "lock " + port; }
    void unlockPort(const QString& port) override { events << "unlock " + port; }
    QStringList events;
};

TEST_F(PortTableModelTest, APortIsLockedForItsRunAndReleasedWhenItEndsOrItsRowGoes)
{
    RecordingLock lock;
    table().setLockManager(&lock);
    table().portScanned({PortA});
    table().startAll(&inputs, false);
    ASSERT_TRUE(waitForState(0, PortFailed));
    EXPECT_EQ(lock.events, QStringList({"lock " + PortA, "unlock " + PortA}));
    lock.events.clear();
    // Putting the row back to Connected makes it startable again.
    row(0).setState(PortConnected);
    table().startAll(&inputs, false);
    ASSERT_TRUE(waitForState(0, PortInProgress));
    // Removing rows mid-run must still release the lock exactly once.
    table().clearPorts(); // before the run's end reaches the row
    EXPECT_EQ(lock.events, QStringList({"lock " + PortA, "unlock " + PortA}));
}

TEST_F(PortTableModelTest, EveryWorkerLineOfABatchGoesToTheRunLog)
{
    table().portScanned({PortA});
    // The log name is relative, so the file lands in the fixture's temporary directory.
    ASSERT_TRUE(table().openLog());
    const QString name = table().logFileName();
    EXPECT_TRUE(QRegularExpression("^log/download\\.\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.log$").match(name).hasMatch())
        << name.toStdString();
    // A line logged before the start is still the file's first line.
    table().onWorkerLog("No Ports started!");
    table().startAll(&inputs, false);
    ASSERT_TRUE(waitForState(0, PortFailed));
    table().stopAll();
    // `stopAll` closes the log and forgets its name.
    EXPECT_TRUE(table().logFileName().isEmpty());
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    EXPECT_EQ(lines.first(), "No Ports started!");
    EXPECT_TRUE(lines.contains("Open port " + PortA));
    EXPECT_TRUE(lines.contains("Close port " + PortA));
    EXPECT_TRUE(lines.contains(row(0).statusText())); // the failure text
}

TEST(RunLogTest, ALogOpenedAgainUnderTheSameNameKeepsItsEarlierLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log/download.x.log");
    RunLog log;
    // The `log` folder does not yet exist in the fresh directory, so opening must create it.
    ASSERT_TRUE(log.open(path));
    log.append("first batch");
    log.close();
    ASSERT_TRUE(log.open(path, RunLog::Append));
    log.append("second batch");
    log.close();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Each append ends with a newline, and the second open kept the first batch's line.
    EXPECT_EQ(file.readAll(), "first batch\nsecond batch\n");
}

} // namespace
