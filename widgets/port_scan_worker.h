#pragma once
// The port scanner: on its own thread, lists the ports of the configured kind
// every polling interval and reports the list whenever it changes. Ports that
// are locked (busy with a production run) are reported as present and never
// scanned or opened, so a scan never disturbs a run.

#include <QMutex>
#include <QStringList>
#include <atomic>

#include "widgets/port_scan_pass.h"
#include "widgets/single_shot_worker.h"

class PortScanWorker : public SingleShotWorker {
    Q_OBJECT

public:
    explicit PortScanWorker(PortScanSources sources, QObject* parent = nullptr);
    ~PortScanWorker() override;

    // Read afresh at every pass; may be set while the loop runs.
    void setInterval(int ms) { interval_ = ms; }
    int interval() const { return interval_; }
    // PortScanPass::NoPorts, SerialPorts, DebugHostPorts or UsbPorts.
    void setPortKind(int kind) { portKind_ = kind; }
    int portKind() const { return portKind_; }

    // Both wait for a pass in progress to end, so the list never changes in
    // the middle of a pass.
    void lockPort(const QString& port);
    void unlockPort(const QString& port);
    QStringList lockedPorts();
    // Ports the scanner never opens nor lists.
    void setSkippedPorts(const QStringList& ports);

signals:
    void workerScanned(QStringList ports);

protected:
    void run() override;

private:
    std::atomic<int> interval_{200};
    std::atomic<int> portKind_{PortScanPass::NoPorts};
    QMutex listLock_; // held for a whole pass
    QStringList lockedPorts_;
    PortScanPass pass_; // used by the scan loop only
};
