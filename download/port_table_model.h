#pragma once
// The port table: one row per port the scanner found, in discovery order.
// Rows follow the scans (Connected / Not Connected), are started all at once
// or one by one after their serial numbers are checked, and every worker line
// of a batch goes to the batch's run log.

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <QTimer>
#include <array>
#include <memory>

#include "download/download_inputs.h"

class PortController;
class PortLockManager;
class RunLog;
class ToolSettings;
class UnitRecords;

class PortTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        EnabledColumn,
        PortColumn,
        MbsnColumn,
        PsnColumn,
        StepColumn,
        StatusColumn,
        ProgressColumn,
        TimeColumn,
        ColumnCount
    };

    PortTableModel(QObject* parent, ToolSettings* settings);
    ~PortTableModel() override;

    ToolSettings* settings() const { return settings_; }
    PortController* port(int row) const;
    // Handed to every row made after the call.
    void setLockManager(PortLockManager* lockManager) { lockManager_ = lockManager; }
    // Every row made after the call records its runs there; may stay null.
    void setUnitRecords(UnitRecords* records) { records_ = records; }
    UnitRecords* unitRecords() const { return records_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Starts every enabled, connected row whose serial numbers pass; returns
    // how many. A row that finished a run before (Passed, Failed) gets fresh
    // numbers first: the module in it may have been swapped. With
    // `autoStart`, ports that connect later start by themselves until stopAll().
    int startAll(DownloadInputs* inputs, bool autoStart);
    // Asks every row to stop at once, then waits for each; closes the run log.
    void stopAll();
    void clearPorts();
    // Ticks or unticks every row without flashing a lamp.
    void selectAll(bool checked);
    // Fresh serial numbers for every row, when the generator or the writing of
    // either number was switched on or off.
    void refreshAllSerialNumbers();
    // Opens a new run log, "log/<mode word>.<time>.log"; false when it cannot be opened.
    bool openLog();
    QString logFileName() const;
    // Whether `port` may start now; a failed serial-number rule is shown in the
    // row's Status cell and its cell is selected.
    bool validate(PortController* port);
    // validate, then the delayed start of one row.
    bool startRow(int row);
    bool isStarted() const { return started_; }
    bool isAutoStart() const { return autoStart_; }

signals:
    // A row's run ended: the worker's finish code.
    void runFinished(int code);
    void resizeNeeded(); // kept for listeners; never emitted
    void finishedAll();
    // A row began its run (or its start delay): the batch is running.
    void rowStarted();
    void sngPortFinished(QString strStation);
    void setCurrentIndex(QModelIndex index);

public slots:
    void portScanned(QStringList ports);
    void onWorkerLog(QString text);
    void onWorkerStatusChanged(QObject* p);

private:
    PortController* addPort(const QString& name);
    void refreshSerialNumbers(PortController* port);
    // Generated numbers drawn again, typed ones cleared (to be typed again).
    void renewSerialNumbers(PortController* port);
    void launch(PortController* port);
    bool serialNumbersOk(const PortController* port) const;
    bool mbsnOk(const PortController* port) const;
    bool psnOk(const PortController* port) const;
    bool isBatchRunning() const;
    void setEnabled(int row, bool enabled, bool flashLamp);
    void repaintRow(int row);
    // A worker's status, repainted with the others' at the next repaint tick.
    void scheduleRowRepaint(int row);
    void repaintScheduledRows();
    void updateAllRows();
    QVariant foreground(const PortController* port, int column) const;

    QList<PortController*> ports_;
    // snAutoGen, writeMBSN and writePSN as the rows' numbers were last made for.
    std::array<bool, 3> serialSwitches_;
    bool started_ = false;
    bool autoStart_ = false;
    bool finishPending_ = false;
    bool selectingAll_ = false;
    ToolSettings* settings_;
    DownloadInputs* inputs_ = nullptr;
    PortLockManager* lockManager_ = nullptr;
    UnitRecords* records_ = nullptr;
    std::unique_ptr<RunLog> logFile_;
    // Rows whose workers reported since the last repaint tick: 64 workers report
    // hundreds of times a second, more than an operator can read.
    QTimer repaintTick_;
    int firstScheduledRow_ = -1;
    int lastScheduledRow_ = -1;
};
