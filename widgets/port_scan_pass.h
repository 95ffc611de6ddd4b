#pragma once
// One pass of the port scanner and the memory between passes: which list was
// reported last and when each USB target last answered. The scanner's thread
// runs a pass every polling interval and reports the list when it changed.
//
// Where the ports come from is given as functions, so the pass works the same
// on the library's scans and on scripted ones.

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

struct PortScanSources {
    std::function<QStringList(const QStringList& exclude)> serialScan;    // kind 1: serial ports
    std::function<QStringList(const QStringList& exclude)> debugHostScan; // kind 2: debug-host targets
    std::function<QStringList()> usbScan;                                 // kind 3: USB targets
    // Opens the USB target and reads its chip id; true when both work.
    std::function<bool(const QString& port)> probe;
    std::function<qint64()> nowMs; // milliseconds since the epoch
};

class PortScanPass {
public:
    static constexpr int NoPorts = 0;
    static constexpr int SerialPorts = 1;
    static constexpr int DebugHostPorts = 2;
    static constexpr int UsbPorts = 3;
    // A USB target that answered is listed without talking to it again for this long.
    static constexpr qint64 UsbProbeWindowMs = 5000;

    explicit PortScanPass(PortScanSources sources);

    // Forgets the last report and the probe times: the next pass reports.
    void reset();
    // Lists the ports of `kind`; `locked` ports are listed but never scanned
    // or opened. True, with the sorted list in `report`, on the first pass
    // after reset() and whenever the list differs from the last report.
    bool scan(int kind, const QStringList& locked, QStringList* report);
    // Ports never scanned, opened or listed (a probe would send them a BREAK).
    void setSkipped(const QStringList& ports) { skipped_ = ports; }

private:
    QStringList listUsb(const QStringList& leftAlone);

    PortScanSources sources_;
    QStringList lastPorts_;
    QStringList skipped_;
    bool firstPass_ = true;
    QHash<QString, qint64> probeTimes_;
};
