/*
 * Checks PortScanPass against scripted sources. The serial and debug-host scans drop the ports
 * they are told to exclude and record each exclusion list. The USB listing returns a fixed list,
 * the probe records every port it asks and fails for ports in `silent`, and the clock only moves
 * when a test moves it. Each test edits these lists between passes and compares what one `scan`
 * call reports, or "no report" when the pass says nothing changed.
 */
#include "widgets/port_scan_pass.h"

#include <gtest/gtest.h>

namespace {

// Scripted ports: what each scan returns, which USB targets answer, a clock
// the test moves, and a record of every scan's exclusions and every probe.
class PortScanPassTest : public ::testing::Test {
protected:
    // The five sources are the serial scan, the debug-host scan, the USB listing, the probe and
    // the clock, in that order. Each captures `this`, so edits to the fields between passes reach
    // the next pass.
    PortScanPassTest()
        : pass(PortScanSources{
              [this](const QStringList& exclude) { return scanned(serialPorts, exclude); },
              [this](const QStringList& exclude) { return scanned(debugHostPorts, exclude); },
              [this] { return usbPorts; },
              [this](const QString& port) {
                  probes << port;
                  // A probe is recorded before it answers, so a silent port still counts as asked.
                  return !silent.contains(port);
              },
              [this] { return now; }})
    {
    }

    QStringList scanned(const QStringList& ports, const QStringList& exclude)
    {
        // The list is recorded before filtering, so a test sees what the pass asked to leave out
        // even when none of it was present.
        exclusions << exclude;
        QStringList left = ports;
        for (const QString& port : exclude)
            left.removeAll(port);
        // The scripted order is kept, so any sorting in a report comes from the pass. For example,
        // {"COM3","COM1"} is reported as {"COM1","COM3"}.
        return left;
    }

    // The report of one pass, or "no report".
    QStringList runPass(int kind, const QStringList& locked = {})
    {
        QStringList report;
        // A separate marker is needed because an empty list is a real report; the first pass over
        // no ports reports {}.
        return pass.scan(kind, locked, &report) ? report : QStringList{"no report"};
    }

    QStringList serialPorts, debugHostPorts, usbPorts, silent, probes;
    QList<QStringList> exclusions;
    qint64 now = 1'000'000;
    // Declared after the fields, so they are built before the pass whose sources read them.
    PortScanPass pass;
};

TEST_F(PortScanPassTest, ReportsTheFirstPassAndThenOnlyChanges)
{
    debugHostPorts = {"COM3", "COM1"};
    EXPECT_EQ(runPass(PortScanPass::DebugHostPorts), QStringList({"COM1", "COM3"}));
    EXPECT_EQ(runPass(PortScanPass::DebugHostPorts), QStringList{"no report"});
    debugHostPorts = {"COM1", "COM3"}; // reordered is no change
    EXPECT_EQ(runPass(PortScanPass::DebugHostPorts), QStringList{"no report"});
    debugHostPorts = {"COM1"};
    EXPECT_EQ(runPass(PortScanPass::DebugHostPorts), QStringList{"COM1"});
    // After `reset` the last report is forgotten, so an unchanged {"COM1"} is reported again.
    pass.reset();
    EXPECT_EQ(runPass(PortScanPass::DebugHostPorts), QStringList{"COM1"}) << "a restarted loop reports at once";
}

TEST_F(PortScanPassTest, AnEmptyFirstPassIsReportedToo)
{
    EXPECT_EQ(runPass(PortScanPass::SerialPorts), QStringList{});
}

TEST_F(PortScanPassTest, EachKindAsksItsOwnScanAndAnUnknownKindNone)
{
    serialPorts = {"COM7"};
    debugHostPorts = {"COM8"};
    usbPorts = {"USB-1-2"};
    EXPECT_EQ(runPass(PortScanPass::SerialPorts), QStringList{"COM7"});
    EXPECT_EQ(runPass(PortScanPass::DebugHostPorts), QStringList{"COM8"});
    EXPECT_EQ(runPass(PortScanPass::UsbPorts), QStringList{"USB-1-2"});
    EXPECT_EQ(runPass(PortScanPass::NoPorts), QStringList{});
    // Kind 9 scans nothing, yet the locked COM9 is listed, so locked ports join the report
    // whatever the kind.
    EXPECT_EQ(runPass(9, {"COM9"}), QStringList{"COM9"});
}

TEST_F(PortScanPassTest, ALockedPortIsExcludedFromTheScanButStaysListedUntilUnlocked)
{
    debugHostPorts = {"COM1", "COM2"};
    runPass(PortScanPass::DebugHostPorts);
    debugHostPorts = {"COM1"}; // COM2 is busy and its scan would not see it
    // COM2 is sent as an exclusion and kept from the earlier report. The result is {COM1, COM2}
    // again, which is unchanged and so gives no report.
    EXPECT_EQ(runPass(PortScanPass::DebugHostPorts, {"COM2"}), QStringList{"no report"});
    EXPECT_EQ(exclusions.last(), QStringList{"COM2"});
    EXPECT_EQ(runPass(PortScanPass::DebugHostPorts), QStringList{"COM1"}) << "unlocked and gone";
}

TEST_F(PortScanPassTest, AUsbTargetIsProbedAgainOnlyAfterItsWindow)
{
    usbPorts = {"USB-1-2"};
    EXPECT_EQ(runPass(PortScanPass::UsbPorts), QStringList{"USB-1-2"});
    EXPECT_EQ(probes, QStringList{"USB-1-2"});
    // Here the clock stands 1 ms short of the window.
    now += PortScanPass::UsbProbeWindowMs - 1;
    runPass(PortScanPass::UsbPorts);
    EXPECT_EQ(probes.size(), 1) << "listed from its last answer";
    // The window is reached exactly here, so a probe is due once elapsed time is at least the
    // window.
    now += 1;
    runPass(PortScanPass::UsbPorts);
    EXPECT_EQ(probes.size(), 2) << "the window has passed";
}

TEST_F(PortScanPassTest, AUsbTargetBackFromAnAbsenceIsProbedAtOnce)
{
    usbPorts = {"USB-1-2"};
    runPass(PortScanPass::UsbPorts);
    usbPorts = {};
    EXPECT_EQ(runPass(PortScanPass::UsbPorts), QStringList{});
    usbPorts = {"USB-1-2"};
    // Only 10 ms have passed, far inside the window, yet the target is probed because its absence
    // dropped its last answer.
    now += 10;
    EXPECT_EQ(runPass(PortScanPass::UsbPorts), QStringList{"USB-1-2"});
    EXPECT_EQ(probes.size(), 2);
}

TEST_F(PortScanPassTest, AUsbTargetThatDoesNotAnswerStaysOutAndIsAskedEveryPass)
{
    usbPorts = {"USB-1-2", "USB-1-3"};
    silent = {"USB-1-3"};
    EXPECT_EQ(runPass(PortScanPass::UsbPorts), QStringList{"USB-1-2"});
    runPass(PortScanPass::UsbPorts);
    // The silent target is probed on both passes: a failed answer is not remembered.
    EXPECT_EQ(probes.count("USB-1-3"), 2);
    silent.clear();
    EXPECT_EQ(runPass(PortScanPass::UsbPorts), QStringList({"USB-1-2", "USB-1-3"}));
}

TEST_F(PortScanPassTest, ALockedUsbTargetIsNeverProbed)
{
    usbPorts = {"USB-1-2"};
    // The locked target is listed without being asked.
    EXPECT_EQ(runPass(PortScanPass::UsbPorts, {"USB-1-2"}), QStringList{"USB-1-2"});
    EXPECT_TRUE(probes.isEmpty());
}

// A port named by the tool's skip setting is left to whatever else uses it:
// never scanned, probed or listed, of any kind, even when locked as well.
TEST_F(PortScanPassTest, ASkippedPortIsNeverScannedProbedOrListed)
{
    pass.setSkipped({"COM2", "USB-1-3"});
    serialPorts = debugHostPorts = {"COM1", "COM2"};
    usbPorts = {"USB-1-2", "USB-1-3"};
    EXPECT_EQ(runPass(PortScanPass::SerialPorts), QStringList{"COM1"});
    EXPECT_EQ(exclusions.last(), QStringList({"COM2", "USB-1-3"}));
    // The debug scan yields nothing, and the locked COM1 makes the report {COM1}. This equals the
    // serial pass's report, so the last report is compared across kinds.
    EXPECT_EQ(runPass(PortScanPass::DebugHostPorts, {"COM1"}), QStringList{"no report"}) << "COM1 alone, locked";
    // Locked ports come first, then skipped ones, and skipped USB names go to every scan.
    EXPECT_EQ(exclusions.last(), QStringList({"COM1", "COM2", "USB-1-3"}));
    EXPECT_EQ(runPass(PortScanPass::UsbPorts), QStringList{"USB-1-2"});
    EXPECT_EQ(probes, QStringList{"USB-1-2"});
}

} // namespace
