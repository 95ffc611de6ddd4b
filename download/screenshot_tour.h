#pragma once
// Pictures of the tool for its documentation. Asked for on the command line
// only (--screenshot-tour DIR: a batch must never start because of something
// left in the environment), the program drives itself through one batch once
// --screenshot-ports ports (default 4) are connected:
// ticks every row, saves the main window ("main-before-start.png"), opens
// the setup dialog and saves it ("setup-dialog.png"), presses Start, saves
// the window while the firmware is written ("main-programming.png") and
// after every row has finished ("main-finished.png"), opens the Units window
// and saves it ("units-window.png"), then quits with 0
// when every row passed. Without the option nothing of this exists.

#include <QObject>
#include <QString>
#include <QTimer>

class DownloadMainWindow;

class ScreenshotTour : public QObject {
    Q_OBJECT

public:
    ScreenshotTour(DownloadMainWindow* window, const QString& dir, int ports);

private:
    enum Stage { WaitingForPorts, SetupShown, StartPending, Programming, Finishing, Done };

    void poll();
    bool save(QWidget* widget, const QString& name);
    QStringList column(int column) const;
    void quit(int code, const QString& why);

    DownloadMainWindow* window_;
    QString dir_;
    int ports_;
    Stage stage_ = WaitingForPorts;
    QTimer poll_;
};
