#include "download/download_main_window.h"

#include "download/tool_version.h"
#include "download/window_style.h"
#include "ui_download_main_window.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QToolBar>

DownloadMainWindow::DownloadMainWindow(QWidget* parent, int mode, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), ui_(std::make_unique<Ui::DownloadMainWindow>()), mode_(mode)
{
    // The icons live in a static library: register them before first use.
    Q_INIT_RESOURCE(download);
    setWindowTitle(tr("Velmora GSM&GPS Download Tool  %1").arg(QLatin1String(ToolVersion)));
    setStyleSheet(WindowStyleSheet());
    setWindowIcon(QIcon(QStringLiteral(":/images/MainWnd.png")));
    ui_->setupUi(this);
    connect(ui_->pbExit, &QPushButton::clicked, this, &QWidget::close);
    createToolBar();
    resize(800, 480);
}

DownloadMainWindow::~DownloadMainWindow() = default;

QString DownloadMainWindow::modeWord() const
{
    return mode_ == 1 ? QStringLiteral("upgrade") : QStringLiteral("download");
}

void DownloadMainWindow::createToolBar()
{
    QToolBar* bar = addToolBar(tr("Normal"));
    bar->setObjectName(QStringLiteral("Normal"));
    bar->setFixedHeight(30);
    aboutAction_ = bar->addAction(QIcon(QStringLiteral(":/images/about.png")), tr("About"));
    bar->addSeparator();
    helpAction_ = bar->addAction(QIcon(QStringLiteral(":/images/help.png")), tr("Help"));
    connect(aboutAction_, &QAction::triggered, this, &DownloadMainWindow::onAbout);
    connect(helpAction_, &QAction::triggered, this, &DownloadMainWindow::onHelpTopic);
}

void DownloadMainWindow::onAbout()
{
    QMessageBox::about(this, tr("About Velmora %1 tool").arg(modeWord()),
                       tr("Velmora GSM&GPS %1 tool\nVersion %2 (vossel %3)\nBuilt %4\n"
                          "Copyright Velmora. All rights reserved.")
                           .arg(modeWord(), QLatin1String(ToolVersion), QStringLiteral(VOSSEL_VERSION),
                                QStringLiteral(__DATE__)));
}

void DownloadMainWindow::onHelpTopic()
{
    QMessageBox::information(this, tr("About Velmora %1 tool").arg(modeWord()),
                             tr("use bat to set config first time\n"
                                "use upgradeGsm.bat to download gsm only\n"
                                "use upgradeGps.bat to download gps only\n"
                                "use upgradeGSMGps.bat to download gsm and gps\n"));
}

void DownloadMainWindow::closeEvent(QCloseEvent* event)
{
    const auto answer = QMessageBox::question(this, tr("Close Confirmation?"), tr("Are you sure you want to exit?"),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        event->accept();
    else
        event->ignore();
}
