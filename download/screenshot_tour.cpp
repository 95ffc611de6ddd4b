/*
 * Drives the main window through one batch from a 100 ms timer. Each poll reads the table's
 * Progress column and moves a stage machine forward: waiting for ports, the setup dialog, Start,
 * programming, the finish. PNG grabs are saved along the way. Widgets are found by object name, so
 * renaming cbALL, pbSetup, pbStart or unitsAction in the window breaks the tour. quit stops the
 * timer and ends the event loop with 0 when every row passed, 1 when Start did not start the
 * batch, and 2 when a row did not pass.
 */
#include "download/screenshot_tour.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QRegularExpression>

#include <cstdio>

#include "download/download_main_window.h"
#include "download/download_setup_dialog.h"
#include "download/port_table_model.h"
#include "download/units_window.h"

ScreenshotTour::ScreenshotTour(DownloadMainWindow* window, const QString& dir, int ports)
    : QObject(window), window_(window), dir_(dir), ports_(ports)
{
    // The result of mkpath is not checked, so a folder that cannot be made shows up as FAILED on
    // each save.
    QDir().mkpath(dir_);
    poll_.setInterval(100);
    connect(&poll_, &QTimer::timeout, this, &ScreenshotTour::poll);
    poll_.start();
}

QStringList ScreenshotTour::column(int column) const
{
    QStringList texts;
    const PortTableModel* model = window_->model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, column).data().toString();
    return texts;
}

bool ScreenshotTour::save(QWidget* widget, const QString& name)
{
    const QString path = QDir(dir_).filePath(name);
    // grab renders the widget itself, so it need not be on top; a failed save is only printed and
    // does not stop the tour.
    const bool saved = widget->grab().save(path, "PNG");
    std::fprintf(stderr, "screenshot %s: %s\n", qPrintable(path), saved ? "saved" : "FAILED");
    return saved;
}

void ScreenshotTour::quit(int code, const QString& why)
{
    std::fprintf(stderr, "screenshot tour: %s\n", qPrintable(why));
    stage_ = Done;
    poll_.stop();
    QCoreApplication::exit(code);
}

void ScreenshotTour::poll()
{
    const QStringList states = column(PortTableModel::ProgressColumn);
    switch (stage_) {
    case WaitingForPorts:
        // Keeps polling until at least ports_ rows exist and every row reads Connected; with
        // ports_ 4 and only three rows Connected, it waits.
        if (states.size() < ports_ || states.count(QStringLiteral("Connected")) != states.size())
            return;
        window_->findChild<QCheckBox*>(QStringLiteral("cbALL"))->click();
        // Lets the clicked check boxes repaint before the window is grabbed.
        QApplication::processEvents();
        save(window_, QStringLiteral("main-before-start.png"));
        stage_ = SetupShown;
        // From the event loop, so that this poll goes on while the dialog runs its own.
        QTimer::singleShot(0, window_->findChild<QPushButton*>(QStringLiteral("pbSetup")), &QPushButton::click);
        return;
    case SetupShown:
        // activeModalWidget is the setup dialog only while the dialog runs; polls before it opens
        // find nothing and try again 100 ms later.
        if (auto* dialog = qobject_cast<DownloadSetupDialog*>(QApplication::activeModalWidget())) {
            save(dialog, QStringLiteral("setup-dialog.png"));
            dialog->reject();
            // Start is pressed on the next poll, after reject has let the dialog's own loop end.
            stage_ = StartPending;
        }
        return;
    case StartPending:
        stage_ = Programming;
        window_->findChild<QPushButton*>(QStringLiteral("pbStart"))->click();
        // runState is read right after the click, so Start must put the window into Running at
        // once; otherwise the tour gives up with code 1.
        if (window_->runState() != DownloadMainWindow::Running)
            quit(1, QStringLiteral("Start did not start the batch"));
        return;
    case Programming: {
        // Half-way through writing the flash of some row.
        static const QRegularExpression progress(QStringLiteral("^GSM (\\d+)%$"));
        for (const QString& status : column(PortTableModel::StatusColumn)) {
            const QRegularExpressionMatch match = progress.match(status);
            // A Status cell reading "GSM 45%" triggers the programming picture; "GSM 12%" does
            // not, and cells that don't fit the pattern are ignored.
            if (match.hasMatch() && match.captured(1).toInt() >= 40) {
                save(window_, QStringLiteral("main-programming.png"));
                stage_ = Finishing;
                return;
            }
        }
        // When no row has reached 40% yet, the end-of-batch check still runs, so a batch that
        // finishes quickly ends the tour instead of leaving it waiting.
        [[fallthrough]];
    }
    case Finishing: {
        const int finished = states.count(QStringLiteral("Passed")) + states.count(QStringLiteral("Failed")) +
                             states.count(QStringLiteral("Canceled"));
        // With 4 ports, 3 Passed and 1 In Progress, finished is 3 and the poll keeps waiting.
        if (finished < ports_ || states.contains(QStringLiteral("In Progress")))
            return;
        if (stage_ == Programming)
            std::fprintf(stderr, "screenshot tour: the batch ended before a picture of it running\n");
        save(window_, QStringLiteral("main-finished.png"));
        window_->findChild<QAction*>(QStringLiteral("unitsAction"))->trigger();
        // unitsWindow may still be null after the trigger; then no picture of it is saved.
        if (window_->unitsWindow())
            save(window_->unitsWindow(), QStringLiteral("units-window.png"));
        // Any Failed or Canceled row makes the exit code 2.
        const bool passed = states.count(QStringLiteral("Passed")) == states.size();
        quit(passed ? 0 : 2, passed ? QStringLiteral("every row passed") : QStringLiteral("a row did not pass"));
        return;
    }
    case Done:
        return;
    }
}
