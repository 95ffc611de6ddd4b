/*
 * Runs the tool's main window. It loads the settings, builds the port table over a PortTableModel
 * that a PortScanWorker feeds, and moves each batch through the NotReady, Ready and Running
 * states. updateUi works out NotReady or Ready from the chosen inputs after every change of a
 * name, switch or setting, and sets the enabled state of each control. onStart checks and loads
 * the inputs, opens the unit records, begins a batch in them and hands the inputs to the model. A
 * batch ends through Stop, through the model's finishedAll (manual batches only) or on close.
 * Between batches the scanner polls at the idle interval and during one at the work interval; in a
 * manual batch it stops.
 */
#include "download/download_main_window.h"

#include "download/download_setup_dialog.h"
#include "download/download_table_view.h"
#include "download/firmware_package.h"
#include "download/port_table_model.h"
#include "download/regexp_editor_delegate.h"
#include "download/session_counter.h"
#include "download/units_window.h"
#include "download/tool_settings.h"
#include "download/tool_version.h"
#include "download/window_style.h"
#include "factory/port_setting.h"
#include "link/trace.h"
#include "records/unit_records.h"
#include "ui_download_main_window.h"
#include "widgets/library_port_scan.h"
#include "widgets/port_scan_worker.h"
#include "widgets/port_scan_worker_lock.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

namespace {

// True only for a non-empty path that names an existing regular file. Directories and missing
// paths give false, and an empty path is rejected before any file lookup.
bool IsFile(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

// Delegates to the main constructor with the library's port scan sources; the other constructor
// lets a caller supply its own.
DownloadMainWindow::DownloadMainWindow(QWidget* parent, int mode, Qt::WindowFlags flags)
    : DownloadMainWindow(LibraryPortScanSources(), mode, parent, flags)
{
}

// portLock_ is built from scanner_.get(). This works only because scanner_ is declared, and so
// initialised, before portLock_ in the class.
DownloadMainWindow::DownloadMainWindow(PortScanSources sources, int mode, QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), ui_(std::make_unique<Ui::DownloadMainWindow>()), mode_(mode),
      settings_(std::make_unique<ToolSettings>(mode)), records_(std::make_unique<UnitRecords>()), scanner_(std::make_unique<PortScanWorker>(std::move(sources))),
      portLock_(std::make_unique<PortScanWorkerLock>(scanner_.get()))
{
    // The icons live in a static library: register them before first use.
    Q_INIT_RESOURCE(download);
    setWindowTitle(tr("Velmora GSM&GPS Download Tool  %1").arg(QLatin1String(ToolVersion)));
    setStyleSheet(WindowStyleSheet());
    setWindowIcon(QIcon(QStringLiteral(":/images/MainWnd.png")));

    // Settings are loaded before the form exists because setUpTable, fitColumns and fillForm all
    // read them, and inputs_ points at them before any row can run.
    settings_->load();
    inputs_.settings = settings_.get();
    openUnitRecords(false); // Start tells the operator when they stay closed

    // setupUi must come before setUpTable, which uses ui_->tblPorts. updateUi needs the model_
    // that setUpTable creates. The scanner starts only after the model is connected to its
    // workerScanned signal.
    ui_->setupUi(this);
    setUpTable();
    connectForm();
    fillForm();
    updateUi();
    scanner_->setPortKind(settings_->portKind());
    scanner_->setInterval(settings_->idlePollingInterval);
    scanner_->setSkippedPorts(settings_->skippedPorts());
    scanner_->start();

    // The layout is restored after the columns were fitted. The saved header state therefore
    // overrides the fitted widths, and defaultWidth can measure them.
    createToolBar();
    restoreLayout();

    // The window still opens with both downloads off; the operator is warned once here.
    if (!settings_->gsmDnload && !settings_->imageDnload)
        QMessageBox::critical(this, tr("Error"), tr("8955 and GPS must be enabled at least one,please change settings!"));
}

DownloadMainWindow::~DownloadMainWindow()
{
    // The rows' workers use the inputs and unlock their ports in the
    // scanner: they go first, while both still exist.
    scanner_->stop(true);
    // Deleting here, rather than leaving the model to QObject's child cleanup, matters because
    // that cleanup runs only after portLock_ and scanner_ are already destroyed.
    delete model_;
    model_ = nullptr;
}

QString DownloadMainWindow::modeWord() const
{
    // Mode 1 is the upgrade build; any other value reads as download.
    return mode_ == 1 ? QStringLiteral("upgrade") : QStringLiteral("download");
}

// Builds the model over the settings, the port lock and the unit records, and gives the two
// serial-number columns editors checked by a pattern. It then wires the model, the view, the
// counter and the scanner together. Each keystroke in either editor reaches the view's
// onSNChanged, which may start the row.
void DownloadMainWindow::setUpTable()
{
    model_ = new PortTableModel(this, settings_.get());
    model_->setLockManager(portLock_.get());
    model_->setUnitRecords(records_.get());
    ui_->tblPorts->setModel(model_);
    // The patterns are read once here; onSetup rebuilds them only when snAutoGen changes.
    mbsnDelegate_ = new RegexpEditorDelegate(QRegularExpression(settings_->mbsnPattern()), this);
    psnDelegate_ = new RegexpEditorDelegate(QRegularExpression(settings_->psnPattern()), this);
    ui_->tblPorts->setItemDelegateForColumn(PortTableModel::MbsnColumn, mbsnDelegate_);
    ui_->tblPorts->setItemDelegateForColumn(PortTableModel::PsnColumn, psnDelegate_);
    connect(mbsnDelegate_, &RegexpEditorDelegate::textChanged, ui_->tblPorts, &DownloadTableView::onSNChanged);
    connect(psnDelegate_, &RegexpEditorDelegate::textChanged, ui_->tblPorts, &DownloadTableView::onSNChanged);
    connect(model_, &PortTableModel::finishedAll, this, &DownloadMainWindow::onFinishedAll);
    connect(model_, &PortTableModel::rowStarted, this, &DownloadMainWindow::onRowStarted);
    counter_ = new SessionCounter(this);
    statusBar()->addWidget(counter_);
    connect(model_, &PortTableModel::runFinished, counter_, &SessionCounter::count);
    // Any workerLog emitted before this connection reaches no one. The constructor's
    // openUnitRecords(false) emits none.
    connect(this, &DownloadMainWindow::workerLog, model_, &PortTableModel::onWorkerLog);
    connect(scanner_.get(), &PortScanWorker::workerScanned, model_, &PortTableModel::portScanned);

    fitColumns();
}

void DownloadMainWindow::fitColumns()
{
    // Every column as wide as the longest text it shows (a full serial
    // number, the longest failure text), the last one taking what is left.
    // The operator's own widths come back with the saved header state.
    QTableView* table = ui_->tblPorts;
    QHeaderView* header = table->horizontalHeader();
    table->ensurePolished(); // the window's font, not the default one
    header->ensurePolished();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    const QFontMetrics cell(table->font());
    const QFontMetrics caption(header->font());
    // The margin is two widths of 'M' in the table font, added once to every column.
    const int margin = cell.horizontalAdvance(QLatin1Char('M')) * 2;
    const auto fit = [&](int column, const QString& longest, int extra = 0) {
        const QString title = model_->headerData(column, Qt::Horizontal).toString();
        // Each column takes the wider of its sample text plus extra and its caption, plus the
        // margin. For example, a 100 px sample, a 60 px caption and a 20 px margin give 120 px.
        table->setColumnWidth(column, qMax(cell.horizontalAdvance(longest) + extra, caption.horizontalAdvance(title)) +
                                          margin);
    };
    // The check-box column shows no text, so its sample width is the style's indicator width,
    // unless the caption is wider.
    const int checkBox = table->style()->pixelMetric(QStyle::PM_IndicatorWidth);
    fit(PortTableModel::EnabledColumn, QString(), checkBox);
    fit(PortTableModel::PortColumn, QStringLiteral("USB-10-4.4.4"));
    // Serial numbers are capitals and digits.
    fit(PortTableModel::MbsnColumn, QString(settings_->maxMBSNlen, QLatin1Char('H')));
    fit(PortTableModel::PsnColumn, QString(settings_->maxPSNLen, QLatin1Char('H')));
    fit(PortTableModel::StepColumn, QStringLiteral("Update Factory Data"));
    fit(PortTableModel::StatusColumn, QStringLiteral("Failed to read factory data from device: invalid factory data"));
    fit(PortTableModel::ProgressColumn, QStringLiteral("Not Connected"));
    fit(PortTableModel::TimeColumn, QStringLiteral("00:00"));
}

// All form widgets are connected before fillForm fills them. The line edits' textChanged handlers
// therefore also run for the names filled in, and a name that is not a file turns red.
void DownloadMainWindow::connectForm()
{
    connect(ui_->pbStart, &QPushButton::clicked, this, &DownloadMainWindow::onStart);
    connect(ui_->pbStop, &QPushButton::clicked, this, &DownloadMainWindow::onStop);
    connect(ui_->pbExit, &QPushButton::clicked, this, &QWidget::close);
    connect(ui_->pbSetup, &QPushButton::clicked, this, &DownloadMainWindow::onSetup);
    connect(ui_->pbLodBrowse, &QPushButton::clicked, this, &DownloadMainWindow::onLodBrowse);
    connect(ui_->pbCfgBrowse, &QPushButton::clicked, this, &DownloadMainWindow::onCfpBrowse);
    connect(ui_->pbImageBrowse, &QPushButton::clicked, this, &DownloadMainWindow::onImageBrowse);
    connect(ui_->pbCfpClear, &QPushButton::clicked, this, &DownloadMainWindow::onCfpClear);
    connect(ui_->pbImageClear, &QPushButton::clicked, this, &DownloadMainWindow::onImageClear);
    connect(ui_->leLodFname, &QLineEdit::textChanged, this, &DownloadMainWindow::onLodFnameChanged);
    connect(ui_->leCfpFname, &QLineEdit::textChanged, this, &DownloadMainWindow::onCfpFnameChanged);
    connect(ui_->leImageFname, &QLineEdit::textChanged, this, &DownloadMainWindow::onImageFnameChanged);
    // Only the operator's clicks: filling the form changes nothing.
    connect(ui_->cbFwh, &QCheckBox::clicked, this, &DownloadMainWindow::onFwhCheckChanged);
    connect(ui_->cbGps, &QCheckBox::clicked, this, &DownloadMainWindow::onGpsCheckChanged);
    connect(ui_->cbALL, &QCheckBox::clicked, this, &DownloadMainWindow::onSelectAllCheckChanged);
}

// Copies the three file names and the two switches into the form. Through textChanged, each name
// is written straight back into the settings and checked.
void DownloadMainWindow::fillForm()
{
    ui_->leLodFname->setText(settings_->lodFname);
    ui_->leCfpFname->setText(settings_->cfpFname);
    ui_->leImageFname->setText(settings_->imageFname);
    ui_->cbFwh->setChecked(settings_->gsmDnload);
    ui_->cbGps->setChecked(settings_->imageDnload);
}

void DownloadMainWindow::createToolBar()
{
    QToolBar* bar = addToolBar(tr("Normal"));
    bar->setObjectName(QStringLiteral("Normal"));
    // The bar stays 30 pixels high whatever the icon sizes.
    bar->setFixedHeight(30);
    aboutAction_ = bar->addAction(QIcon(QStringLiteral(":/images/about.png")), tr("About"));
    bar->addSeparator();
    helpAction_ = bar->addAction(QIcon(QStringLiteral(":/images/help.png")), tr("Help"));
    bar->addSeparator();
    unitsAction_ = bar->addAction(QIcon(QStringLiteral(":/images/units.png")), tr("Units"));
    unitsAction_->setObjectName(QStringLiteral("unitsAction"));
    connect(unitsAction_, &QAction::triggered, this, &DownloadMainWindow::onUnits);
    connect(aboutAction_, &QAction::triggered, this, &DownloadMainWindow::onAbout);
    connect(helpAction_, &QAction::triggered, this, &DownloadMainWindow::onHelpTopic);
}

// Falls back to defaultWidth by 480 pixels when no geometry was saved or restoreGeometry rejects
// the saved bytes. A saved header state replaces the widths that fitColumns set.
void DownloadMainWindow::restoreLayout()
{
    if (settings_->winGeometry.isEmpty() || !restoreGeometry(settings_->winGeometry))
        resize(defaultWidth(), 480);
    if (!settings_->tblState.isEmpty())
        ui_->tblPorts->horizontalHeader()->restoreState(settings_->tblState);
}

int DownloadMainWindow::defaultWidth() const
{
    // At least 800 pixels; wider when the shown columns need it, as far as the screen allows.
    const QTableView* table = ui_->tblPorts;
    // The frame on both sides plus a vertical scroll bar, so that columns which fit need no
    // horizontal scroll bar.
    const int frame = 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width();
    const QMargins margins = centralWidget()->layout()->contentsMargins();
    // For example, a header 950 wide with a frame of 20 and margins of 9 and 9 wants 988. On a
    // screen 900 wide this becomes 900. On a screen 700 wide the result is still 800, because the
    // floor applies after the cap.
    int wanted = table->horizontalHeader()->length() + frame + margins.left() + margins.right();
    if (const QScreen* screen = this->screen())
        wanted = qMin(wanted, screen->availableGeometry().width());
    return qMax(800, wanted);
}

// Recomputes everything derived from the settings and the run state, and sets each control's
// enabled state. Called after every change of a name, switch, setting or run state.
void DownloadMainWindow::updateUi()
{
    const ToolSettings& s = *settings_;
    // Auto start follows the active port kind. USB auto start also needs the port setting's
    // background polling, and with neither COM nor USB it is off.
    if (s.useCom)
        autoStart_ = s.comAutoStart;
    else if (s.useUsb)
        autoStart_ = s.usbAutoStart && PortSetting::Instance()->supportBackgroundPolling;
    else
        autoStart_ = false;

    // A running batch stays Running. Otherwise Ready needs each enabled download to have its
    // input: GSM through InputSet::HasGsmInput, GPS an existing image file. A switched-off
    // download needs nothing.
    if (runState_ != Running) {
        const bool ready = (!s.gsmDnload || InputSet::HasGsmInput(s)) && (!s.imageDnload || IsFile(s.imageFname));
        runState_ = ready ? Ready : NotReady;
    }
    ui_->pbImageClear->setEnabled(!ui_->leImageFname->text().isEmpty());
    ui_->pbCfpClear->setEnabled(!ui_->leCfpFname->text().isEmpty());

    // Hidden serial-number columns follow writeMBSN and writePSN, then the model refreshes all
    // rows' serial numbers.
    ui_->tblPorts->setColumnHidden(PortTableModel::MbsnColumn, !s.writeMBSN);
    ui_->tblPorts->setColumnHidden(PortTableModel::PsnColumn, !s.writePSN);
    model_->refreshAllSerialNumbers();

    const bool running = runState_ == Running;
    ui_->pbStart->setEnabled(runState_ == Ready);
    ui_->pbStop->setEnabled(running);
    // Settings that running workers read stay as they are until the batch ends.
    ui_->pbSetup->setEnabled(!running);
    ui_->cbFwh->setEnabled(!running);
    ui_->cbGps->setEnabled(!running);
    // Each path group is usable only while its download is switched on.
    ui_->wiPath->setEnabled(!running && s.gsmDnload);
    ui_->imagePath->setEnabled(!running && s.imageDnload);
    ui_->leCfpFname->setEnabled(!running);
    ui_->pbCfgBrowse->setEnabled(!running);
    ui_->pbCfpClear->setEnabled(!running && !ui_->leCfpFname->text().isEmpty());
}

// Checks the inputs without loading them, opens the model's log, opens the unit records (telling
// the operator on failure) and loads the inputs. Any failure returns with the run state unchanged.
void DownloadMainWindow::onStart()
{
    QString problem;
    if (!InputSet::Check(*settings_, &problem)) {
        QMessageBox::critical(this, tr("Error"), problem);
        return;
    }
    // Only a trace line; a package-named GSM file changes nothing else here.
    if (FirmwarePackage::IsPackageName(settings_->lodFname) && settings_->gsmDnload)
        VosselTrace(0, "mvx file");
    model_->openLog();
    if (!openUnitRecords(true) || !loadInputs())
        return;
    records_->beginBatch(*settings_, inputSet_);

    // The work interval is set even when the scanner is about to stop, so that an auto-start batch
    // keeps scanning at work pace.
    scanner_->setInterval(settings_->workPollingInterval);
    // A manual batch runs without scanning; auto start keeps feeding new ports.
    if (!autoStart_)
        scanner_->stop(true);
    // startAll returns how many rows started. With auto start the batch counts as running even at
    // zero, since scanned ports can still be fed to it.
    const int count = model_->startAll(&inputs_, autoStart_);
    if (count > 0 || autoStart_) {
        runState_ = Running;
        updateUi();
        return;
    }
    QMessageBox::information(this, QString(), tr("No Ports started."));
    emit workerLog(QStringLiteral("No Ports started!"));
    // In a manual batch nothing started, so the scanner stopped above runs again at idle pace.
    resumeIdleScanning();
}

bool DownloadMainWindow::loadInputs()
{
    // Reset to the settings alone first, so a failed load leaves the other two members null. On
    // success inputs_ takes the set's inputs, and each note goes to the log.
    inputs_ = {settings_.get(), nullptr, nullptr};
    QString message, logLine;
    if (!inputSet_.load(settings_.get(), &message, &logLine)) {
        QMessageBox::critical(this, tr("Error"), message);
        if (!logLine.isEmpty())
            emit workerLog(logLine);
        return false;
    }
    inputs_ = inputSet_.inputs();
    for (const QString& note : inputSet_.notes())
        emit workerLog(note);
    return true;
}

bool DownloadMainWindow::openUnitRecords(bool tellOperator)
{
    // Opens at most once. After a success, later calls return true at once; after a failure, each
    // call tries again.
    if (recordsOpen_)
        return true;
    QString error;
    recordsOpen_ = records_->open(UnitRecords::StationName(settings_->stationName), settings_->unitDatabase, &error);
    if (!recordsOpen_ && tellOperator) {
        QMessageBox::critical(this, tr("Error"), error);
        emit workerLog(QStringLiteral("Error: %1").arg(error));
    }
    return recordsOpen_;
}

void DownloadMainWindow::onUnits()
{
    if (!openUnitRecords(true))
        return;
    // The Units window is made once and kept as a child. Later opens refresh it before showing and
    // raising it.
    if (!unitsWindow_)
        unitsWindow_ = new UnitsWindow(records_.get(), this);
    else
        unitsWindow_->refresh();
    unitsWindow_->show();
    unitsWindow_->raise();
}

void DownloadMainWindow::onStop()
{
    // Stop outside a batch does nothing. Otherwise every row is stopped and the window goes back
    // to Ready with idle scanning.
    if (runState_ != Running)
        return;
    stopBatch();
    endBatch();
}

void DownloadMainWindow::stopBatch()
{
    // The wait cursor shows for as long as stopAll takes, and restoreOverrideCursor pops it again.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    model_->stopAll();
    QApplication::restoreOverrideCursor();
}

void DownloadMainWindow::onRowStarted()
{
    // Start, Setup and the inputs stay locked while any row runs: a new
    // Start would reload the inputs that its worker is reading.
    if (runState_ == Running)
        return;
    // The same switch to work pace as in onStart; in a manual batch the scanner stops.
    runState_ = Running;
    scanner_->setInterval(settings_->workPollingInterval);
    if (!autoStart_)
        scanner_->stop(true);
    updateUi();
}

void DownloadMainWindow::onFinishedAll()
{
    // An auto-start batch runs until Stop.
    if (runState_ != Running || autoStart_)
        return;
    endBatch();
}

void DownloadMainWindow::endBatch()
{
    // Ready is set before updateUi, which leaves Running untouched. updateUi may then lower it to
    // NotReady if an input went missing.
    runState_ = Ready;
    updateUi();
    resumeIdleScanning();
}

void DownloadMainWindow::resumeIdleScanning()
{
    scanner_->setInterval(settings_->idlePollingInterval);
    // isBusy guards against starting a scanner that is still running, as it is through an
    // auto-start batch.
    if (!scanner_->isBusy())
        scanner_->start();
}

void DownloadMainWindow::onSetup()
{
    // The port kind and snAutoGen are captured before the dialog so that changes can be detected
    // afterwards. On OK the settings are stored and the form is refreshed.
    const int portKind = settings_->portKind();
    const bool snAutoGen = settings_->snAutoGen;
    DownloadSetupDialog dialog(this);
    dialog.fill(*settings_);
    if (dialog.exec() == QDialog::Accepted) {
        dialog.store(*settings_);
        updateUi();
        if (settings_->snAutoGen != snAutoGen) {
            mbsnDelegate_->setRegExp(QRegularExpression(settings_->mbsnPattern()));
            psnDelegate_->setRegExp(QRegularExpression(settings_->psnPattern()));
        }
    }
    // On a change of port kind the scanner is stopped before the rows are cleared and restarts on
    // the new kind. After Cancel the kind is unchanged and nothing happens.
    if (settings_->portKind() != portKind) {
        // Rows of the other kind of port mean nothing now.
        scanner_->stop(true);
        model_->clearPorts();
        scanner_->setPortKind(settings_->portKind());
        scanner_->start();
    }
}

void DownloadMainWindow::takeChosenFile(QLineEdit* edit, QString* field, const QString& path)
{
    // An empty path means the file dialog was cancelled, and nothing changes.
    if (path.isEmpty())
        return;
    // setText already runs takeEditedName through textChanged. The field is set here as well
    // before the settings are saved.
    edit->setText(path);
    *field = path;
    updateUi();
    settings_->save();
}

void DownloadMainWindow::onLodBrowse()
{
    takeChosenFile(ui_->leLodFname, &settings_->lodFname,
                   QFileDialog::getOpenFileName(this, tr("Open FWH file"), ui_->leLodFname->text(),
                                                tr("FWH files (*.mvx *.lod)")));
}

void DownloadMainWindow::onCfpBrowse()
{
    takeChosenFile(ui_->leCfpFname, &settings_->cfpFname,
                   QFileDialog::getOpenFileName(this, tr("Open CFP file"), ui_->leCfpFname->text(),
                                                tr("CFP files (*.cfp)")));
}

void DownloadMainWindow::onImageBrowse()
{
    takeChosenFile(ui_->leImageFname, &settings_->imageFname,
                   QFileDialog::getOpenFileName(this, tr("Open Image file"), ui_->leImageFname->text(),
                                                tr("image files (*.bin)")));
}

void DownloadMainWindow::onCfpClear()
{
    // Clearing the edit also runs takeEditedName through textChanged.
    ui_->leCfpFname->clear();
    settings_->cfpFname.clear();
    updateUi();
}

void DownloadMainWindow::onImageClear()
{
    ui_->leImageFname->clear();
    settings_->imageFname.clear();
    updateUi();
}

void DownloadMainWindow::takeEditedName(QLineEdit* edit, QString* field)
{
    *field = edit->text();
    // A name that is no file shows in red; an empty field is not an error.
    const bool missing = !field->isEmpty() && !IsFile(*field);
    edit->setStyleSheet(missing ? QStringLiteral("color: rgb(255, 0, 0);") : QString());
    updateUi();
}

void DownloadMainWindow::onLodFnameChanged()
{
    takeEditedName(ui_->leLodFname, &settings_->lodFname);
}

void DownloadMainWindow::onCfpFnameChanged()
{
    takeEditedName(ui_->leCfpFname, &settings_->cfpFname);
}

void DownloadMainWindow::onImageFnameChanged()
{
    takeEditedName(ui_->leImageFname, &settings_->imageFname);
}

void DownloadMainWindow::onLanguage() {}

void DownloadMainWindow::onFwhCheckChanged()
{
    // The switch takes effect and is saved at once; updateUi then works out Ready again.
    settings_->gsmDnload = ui_->cbFwh->isChecked();
    settings_->save();
    updateUi();
}

void DownloadMainWindow::onGpsCheckChanged()
{
    settings_->imageDnload = ui_->cbGps->isChecked();
    settings_->save();
    updateUi();
}

void DownloadMainWindow::onSelectAllCheckChanged()
{
    // Passes the box's state to the model for all rows.
    model_->selectAll(ui_->cbALL->isChecked());
}

void DownloadMainWindow::onAbout()
{
    // __DATE__ is the compile date of this file.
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
    // Every close asks first, whether it comes from Exit or the window frame. No keeps the window
    // open and saves nothing.
    const auto answer = QMessageBox::question(this, tr("Close Confirmation?"), tr("Are you sure you want to exit?"),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    shutDown();
    event->accept();
}

void DownloadMainWindow::shutDown()
{
    // Geometry and header state go only into the settings object. A running batch is stopped
    // before the scanner, so the rows' workers still find the scanner running when they unlock
    // their ports.
    settings_->winGeometry = saveGeometry();
    settings_->tblState = ui_->tblPorts->horizontalHeader()->saveState();
    if (runState_ == Running)
        stopBatch();
    scanner_->stop(true);
}
