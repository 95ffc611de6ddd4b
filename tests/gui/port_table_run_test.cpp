// The port table driving real workers against simulated modules over
// pseudo-terminals: a batch of two ports runs side by side to its end, and a
// stop cancels every running port at once.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include "download/download_worker.h"
#include "image/lod_data.h"
#include "sim/sim_module.h"
#include "tests/flash/programmer_fixture.h"
#include "tests/gui/port_table_fixture.h"
#include "tools/sample_data.h"
#include "widgets/port_lock_manager.h"

namespace {

class PortTableRunTest : public PortTableFixture {
protected:
    void SetUp() override
    {
        samples::SampleOptions options;
        options.firmwareBytes = 128 * 1024;
        QString error;
        ASSERT_TRUE(samples::WriteSamples(workDir.path(), options, &error)) << error.toStdString();
        firmware = samples::MakeFirmware(options);
        inputs.firmware = firmware.get();
        for (auto& module : modules) {
            vsim::ModuleOptions moduleOptions;
            moduleOptions.timing = timing;
            module = std::make_unique<vsim::Module>(moduleOptions);
            std::string moduleError;
            ASSERT_TRUE(module->start(&moduleError)) << moduleError;
            ports << QString::fromStdString(module->portPath());
        }
        table().portScanned(ports);
    }
    void TearDown() override
    {
        if (model)
            model->stopAll();
        for (auto& module : modules)
            if (module)
                module->stop();
    }

    vsim::Timing timing = vsim::Timing::Fast;
    std::unique_ptr<LodData> firmware;
    std::unique_ptr<vsim::Module> modules[2];
    QStringList ports;
};

TEST_F(PortTableRunTest, TwoPortsRunSideBySideAndTheBatchFinishesPassed)
{
    QSignalSpy finished(&table(), &PortTableModel::finishedAll);
    QSignalSpy passed(&table(), &PortTableModel::sngPortFinished);
    ASSERT_TRUE(table().openLog());
    const QString logName = table().logFileName();
    ASSERT_EQ(table().startAll(&inputs, false), 2);
    ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }, 120000));
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(cell(r, PortTableModel::ProgressColumn), "Passed") << row(r).statusText().toStdString();
        // The whole run's time, even when it ended before the first tick.
        EXPECT_TRUE(QRegularExpression("^\\d+:\\d\\d$").match(cell(r, PortTableModel::TimeColumn)).hasMatch());
        EXPECT_EQ(table().data(table().index(r, PortTableModel::ProgressColumn), Qt::ForegroundRole)
                      .value<QBrush>()
                      .color(),
                  QColor(Qt::darkGreen));
    }
    EXPECT_EQ(passed.count(), 2);
    EXPECT_FALSE(table().isStarted());
    table().stopAll();
    QFile log(logName);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(log.readAll());
    for (const QString& port : std::as_const(ports)) {
        EXPECT_TRUE(lines.contains("Open port " + port + "\n"));
        EXPECT_TRUE(lines.contains("Close port " + port + "\n"));
    }
}

TEST_F(PortTableRunTest, TickingARowFlashesItsLampButSelectingAllDoesNot)
{
    TraceCapture trace;
    table().selectAll(false);
    table().selectAll(true);
    EXPECT_FALSE(trace.contains("PortFlashLed"));
    table().setData(table().index(1, PortTableModel::EnabledColumn), Qt::Unchecked, Qt::CheckStateRole);
    // The lamp burns on the row's worker thread: the window does not wait for it.
    EXPECT_FALSE(trace.contains("PortFlashLed 2"));
    EXPECT_TRUE(waitFor([&] { return trace.contains("PortFlashLed 2"); }));
    EXPECT_FALSE(row(1).enabled());
    // A port that is gone has no lamp to light: ticking it must not stall the
    // window on the lamp port's open attempts.
    table().portScanned({ports[0]});
    const qsizetype flashes = trace.lines().filter("PortFlashLed 1").size();
    table().setData(table().index(1, PortTableModel::EnabledColumn), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(trace.lines().filter("PortFlashLed 1").size(), flashes);
    EXPECT_TRUE(row(1).enabled());
}

// The ports that rows hold locked against the scanner.
class LockedPorts : public PortLockManager {
public:
    void lockPort(const QString& port) override { locked.insert(port); }
    void unlockPort(const QString& port) override { locked.remove(port); }
    QSet<QString> locked;
};

class PortTableLampTest : public PortTableRunTest {
protected:
    void SetUp() override
    {
        table().setLockManager(&locks);
        PortTableRunTest::SetUp();
    }
    void TearDown() override
    {
        PortTableRunTest::TearDown();
        model.reset(); // the rows unlock their ports on the way out
    }
    LockedPorts locks;
};

// A failed run lights the lamp for a long time: the port stays locked against
// the scanner while it burns, and Stop puts it out at once.
TEST_F(PortTableLampTest, AFailuresLampKeepsThePortLockedAndNeverHoldsUpStop)
{
    ASSERT_TRUE(modules[0]->addFault("start:fail"));
    const PortLedTiming lamp = PortLedTiming::Unwired(600000);
    row(0).worker()->setLedTiming(lamp);
    TraceCapture trace;
    ASSERT_EQ(table().startAll(&inputs, false), 2);
    ASSERT_TRUE(waitForState(0, PortFailed, 60000));
    ASSERT_TRUE(waitFor([&] { return trace.contains("PortFlashLed 1"); }));
    ASSERT_TRUE(waitForState(1, PortPassed, 60000));
    EXPECT_TRUE(waitFor([&] { return !locks.locked.contains(ports[1]); })) << "a passed run frees its port";
    EXPECT_TRUE(locks.locked.contains(ports[0])) << "the scanner must not probe a port whose lamp burns";

    QElapsedTimer stop;
    stop.start();
    table().stopAll();
    EXPECT_LT(stop.elapsed(), 60000) << "Stop waited for the lamp";
    EXPECT_FALSE(row(0).worker()->isBusy());
    EXPECT_TRUE(trace.contains("PortFlashLed 2"));
    EXPECT_TRUE(waitFor([&] { return locks.locked.isEmpty(); }));
}

// The line and the flash at their real pace keep both runs in their
// programming when the stop comes.
class PortTableStopTest : public PortTableRunTest {
protected:
    PortTableStopTest() { timing = vsim::Timing::Realistic; }
};

TEST_F(PortTableStopTest, StopCancelsEveryRunningPortAndWaitsForIt)
{
    ASSERT_EQ(table().startAll(&inputs, false), 2);
    ASSERT_TRUE(waitFor([&] { return row(0).step() >= 4 && row(1).step() >= 4; }, 60000));
    table().stopAll();
    EXPECT_FALSE(row(0).worker()->isBusy());
    EXPECT_FALSE(row(1).worker()->isBusy());
    ASSERT_TRUE(waitFor([&] { return row(0).state() == PortCanceled && row(1).state() == PortCanceled; }));
}

} // namespace
