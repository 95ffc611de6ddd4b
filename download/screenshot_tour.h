#pragma once
// Pictures of the tool for its documentation. When the environment variable
// VOSSEL_SCREENSHOT_DIR names a folder, the program drives itself through
// one batch once VOSSEL_SCREENSHOT_PORTS ports (default 4) are connected:
// ticks every row, saves the main window ("main-before-start.png"), opens
// the setup dialog and saves it ("setup-dialog.png"), presses Start, saves
// the window while the firmware is written ("main-programming.png") and
// after every row has finished ("main-finished.png"), opens the Units window
// and saves it ("units-window.png"), then quits with 0
// when every row passed. Without the variable nothing of this exists.

#include <QObject>
#include <QString>
#include <QTimer>

class DownloadMainWindow;

class ScreenshotTour : public QObject {
    Q_OBJECT

public:
    // Null unless the environment asks for the tour.
    static ScreenshotTour* FromEnvironment(DownloadMainWindow* window);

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
