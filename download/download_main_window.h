#pragma once
// The tool's only top-level window: the inputs of a batch, the port table,
// Start/Stop/Exit and a small tool bar with About and Help.

#include <QMainWindow>
#include <memory>

namespace Ui {
class DownloadMainWindow;
}
class QAction;

class DownloadMainWindow : public QMainWindow {
    Q_OBJECT

public:
    // `mode`: 0 the download build, 1 the upgrade build.
    DownloadMainWindow(QWidget* parent, int mode, Qt::WindowFlags flags = {});
    ~DownloadMainWindow() override;

    int mode() const { return mode_; }
    // "upgrade" or "download": the build's word in captions and file names.
    QString modeWord() const;

public slots:
    void onAbout();
    void onHelpTopic();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createToolBar();

    std::unique_ptr<Ui::DownloadMainWindow> ui_;
    int mode_;
    QAction* aboutAction_ = nullptr;
    QAction* helpAction_ = nullptr;
};
