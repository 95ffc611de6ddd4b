#pragma once
// Every port of one command-line run at once: one PortRun (and so one
// DownloadWorker) per port, all started together, as the GUI's table starts
// its rows. Serial numbers are generated here when the settings ask for it.

#include <QObject>
#include <memory>
#include <vector>

#include "cli/port_run.h"

class FlashBatch : public QObject {
    Q_OBJECT

public:
    // `log` and `records` may be null.
    FlashBatch(const QStringList& ports, ToolSettings* settings, RunLog* log, UnitRecords* records = nullptr,
               QObject* parent = nullptr);
    ~FlashBatch() override;

    // `serials` by port name; with snAutoGen they are generated instead.
    void start(const DownloadInputs& inputs, const QMap<QString, SerialNumbers>& serials);
    void cancel();
    bool isFinished() const;
    const std::vector<std::unique_ptr<PortRun>>& runs() const { return runs_; }
    QList<PortOutcome> outcomes() const;

signals:
    void finishedAll();

private:
    void onPortFinished();
    SerialNumbers numbersFor(const QString& port, const QMap<QString, SerialNumbers>& serials);

    ToolSettings* settings_;
    std::vector<std::unique_ptr<PortRun>> runs_;
};
