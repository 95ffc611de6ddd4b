#include "widgets/port_scan_worker.h"
#include "widgets/port_scan_worker_lock.h"
#include "widgets/port_select_dialog.h"
#include "scripted_ports.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// The scanner reports on its own thread; a signal spy is not made for that,
// so the reports are kept under a lock of their own. The recorder goes before
// the scanner does, so it stops the scanner first: a report may still be on
// its way through the recorder after the last one was taken.
class ReportRecorder {
public:
    explicit ReportRecorder(PortScanWorker* scanner) : scanner_(scanner)
    {
        connection_ = QObject::connect(scanner, &PortScanWorker::workerScanned, scanner,
            [this](const QStringList& ports) {
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    reports_.push_back(ports);
                }
                arrived_.notify_all();
            },
            Qt::DirectConnection);
    }

    ~ReportRecorder()
    {
        scanner_->stop(true);
        QObject::disconnect(connection_);
    }

    QStringList next()
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (!arrived_.wait_for(hold, std::chrono::seconds(30), [this] { return !reports_.empty(); }))
            return {"no report"};
        QStringList first = reports_.front();
        reports_.pop_front();
        return first;
    }

private:
    PortScanWorker* scanner_;
    QMetaObject::Connection connection_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<QStringList> reports_;
};

TEST(PortScanWorker, ReportsChangesLocksAndStopsAtOnceDuringItsPause)
{
    ScriptedPorts script;
    script.set({"COM2", "COM1"});
    PortScanWorker scanner(script.sources());
    PortScanWorkerLock locks(&scanner);
    ReportRecorder reports(&scanner);
    scanner.setPortKind(PortScanPass::DebugHostPorts);
    scanner.setInterval(5);
    scanner.start();
    EXPECT_EQ(reports.next(), QStringList({"COM1", "COM2"}));

    locks.lockPort("COM2");
    locks.lockPort("COM2");
    EXPECT_EQ(scanner.lockedPorts(), QStringList{"COM2"}) << "a port is locked once";
    script.set({"COM1", "COM3"}); // COM2 is busy and no longer seen by the scan
    EXPECT_EQ(reports.next(), QStringList({"COM1", "COM2", "COM3"}));
    {
        QMutexLocker locker(&script.lock);
        EXPECT_EQ(script.exclusions.last(), QStringList{"COM2"});
    }
    locks.unlockPort("COM2");
    EXPECT_EQ(reports.next(), QStringList({"COM1", "COM3"}));

    // A pause far longer than any test: the stop must end it, not wait it out.
    scanner.setInterval(600000);
    QTest::qWait(20);
    scanner.stop(true);
    EXPECT_FALSE(scanner.isBusy());
    scanner.start(); // a restarted loop reports its first pass again
    EXPECT_EQ(reports.next(), QStringList({"COM1", "COM3"}));
}

TEST(PortSelectDialog, TheKindFollowsItsFlags)
{
    EXPECT_EQ(PortSelectDialog::PortKind(true, true, true), PortScanPass::UsbPorts);
    EXPECT_EQ(PortSelectDialog::PortKind(false, true, true), PortScanPass::DebugHostPorts);
    EXPECT_EQ(PortSelectDialog::PortKind(false, false, true), PortScanPass::SerialPorts);
    EXPECT_EQ(PortSelectDialog::PortKind(false, false, false), PortScanPass::NoPorts);
}

TEST(PortSelectDialog, ListsWhatItsScannerFindsWhileShownAndKeepsTheChoice)
{
    ScriptedPorts script;
    script.set({"COM4", "COM5"});
    PortSelectDialog dialog(false, true, true, script.sources());
    EXPECT_EQ(dialog.windowTitle(), "Port Select");
    auto* list = dialog.findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 2; }, 30000));
    list->setCurrentRow(1);
    EXPECT_EQ(dialog.selectedPort(), "COM5");
    script.set({"COM3", "COM5"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->item(0)->text() == "COM3"; }, 30000));
    EXPECT_EQ(dialog.selectedPort(), "COM5");

    QSignalSpy accepted(&dialog, &QDialog::accepted);
    const QRect cell = list->visualItemRect(list->item(1));
    // A view sees a double click as a click followed by a second press.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
