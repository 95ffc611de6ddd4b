#pragma once
// The tool's only top-level window: the inputs of a batch (GSM firmware, CFP
// audio data, GPS image and their switches), the port table, Start/Stop/Exit
// and a small tool bar with About and Help. It owns the tool settings, the
// port table, the port scanner and the loaded inputs, checks and loads the
// inputs when Start is pressed and keeps its enabled states in step.

#include <QMainWindow>
#include <memory>

#include "download/download_inputs.h"
#include "widgets/port_scan_pass.h"

namespace Ui {
class DownloadMainWindow;
}
class QAction;
class QLineEdit;
class PortScanWorker;
class PortScanWorkerLock;
class PortTableModel;
class SessionCounter;
class UnitsWindow;
class RegexpEditorDelegate;
class ToolSettings;
class UnitRecords;

class DownloadMainWindow : public QMainWindow {
    Q_OBJECT

public:
    enum RunState { NotReady = 0, Ready = 1, Running = 2 };

    // `mode`: 0 the download build, 1 the upgrade build. Settings and data
    // paths are relative to the current directory.
    DownloadMainWindow(QWidget* parent, int mode, Qt::WindowFlags flags = {});
    // The same, with the port scanner listing ports from `sources`.
    DownloadMainWindow(PortScanSources sources, int mode, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~DownloadMainWindow() override;

    // What a confirmed close does, without asking: for a request of the
    // operating system to end the program (SIGTERM, a closed session). Every
    // row's worker is stopped and the scanner rests; the caller then quits.
    void shutDown();

    int mode() const { return mode_; }
    // "upgrade" or "download": the build's word in captions and file names.
    QString modeWord() const;
    RunState runState() const { return runState_; }
    ToolSettings* settings() const { return settings_.get(); }
    PortTableModel* model() const { return model_; }
    UnitRecords* unitRecords() const { return records_.get(); }
    SessionCounter* sessionCounter() const { return counter_; }
    // Null until the Units window was opened once.
    UnitsWindow* unitsWindow() const { return unitsWindow_; }
    PortScanWorker* scanner() const { return scanner_.get(); }

signals:
    // The window's own lines for the run log.
    void workerLog(QString text);

public slots:
    void onSetup();
    void onStart();
    void onStop();
    void onLodBrowse();
    void onCfpBrowse();
    void onImageBrowse();
    void onCfpClear();
    void onImageClear();
    void onLodFnameChanged();
    void onCfpFnameChanged();
    void onImageFnameChanged();
    void onLanguage();
    void onFinishedAll();
    void onHelpTopic();
    void onAbout();
    void onUnits();
    void onGpsCheckChanged();
    void onFwhCheckChanged();
    void onSelectAllCheckChanged();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createToolBar();
    void connectForm();
    void fillForm();
    void setUpTable();
    void fitColumns();
    int defaultWidth() const;
    void restoreLayout();
    void updateUi();
    bool loadInputs();
    // The unit records of the work directory; false, after telling the operator, when they cannot be written.
    bool openUnitRecords(bool tellOperator);
    // Back to Ready after a batch: the scanner at its idle pace again.
    void endBatch();
    // A row started outside Start (a typed number): the batch runs from now on.
    void onRowStarted();
    void resumeIdleScanning();
    void stopBatch();
    // Puts `path` into the line edit and the settings, then saves them.
    void takeChosenFile(QLineEdit* edit, QString* field, const QString& path);
    void takeEditedName(QLineEdit* edit, QString* field);

    std::unique_ptr<Ui::DownloadMainWindow> ui_;
    int mode_;
    RunState runState_ = NotReady;
    std::unique_ptr<ToolSettings> settings_;
    std::unique_ptr<UnitRecords> records_;
    bool recordsOpen_ = false;
    bool autoStart_ = false;
    InputSet inputSet_;
    DownloadInputs inputs_; // what the rows of the current batch were given
    std::unique_ptr<PortScanWorker> scanner_;
    std::unique_ptr<PortScanWorkerLock> portLock_;
    PortTableModel* model_ = nullptr;
    RegexpEditorDelegate* mbsnDelegate_ = nullptr;
    RegexpEditorDelegate* psnDelegate_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QAction* helpAction_ = nullptr;
    QAction* unitsAction_ = nullptr;
    SessionCounter* counter_ = nullptr;
    UnitsWindow* unitsWindow_ = nullptr;
};
