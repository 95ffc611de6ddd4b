#include "widgets/port_scan_pass.h"

PortScanPass::PortScanPass(PortScanSources sources) : sources_(std::move(sources)) {}

void PortScanPass::reset()
{
    lastPorts_.clear();
    probeTimes_.clear();
    firstPass_ = true;
}

bool PortScanPass::scan(int kind, const QStringList& locked, QStringList* report)
{
    const QStringList leftAlone = locked + skipped_;
    QStringList found;
    switch (kind) {
    case SerialPorts:
        found = sources_.serialScan(leftAlone);
        break;
    case DebugHostPorts:
        found = sources_.debugHostScan(leftAlone);
        break;
    case UsbPorts:
        found = listUsb(leftAlone);
        break;
    default:
        break;
    }
    // A locked port is busy with a production run: it stays listed even when
    // the scan cannot see it, so its row does not vanish mid-run.
    found += locked;
    found.removeDuplicates();
    found.sort();
    if (!firstPass_ && found == lastPorts_)
        return false;
    firstPass_ = false;
    lastPorts_ = found;
    *report = found;
    return true;
}

QStringList PortScanPass::listUsb(const QStringList& leftAlone)
{
    // Only ports seen in this pass keep their time: one that was away is
    // probed afresh when it returns.
    QHash<QString, qint64> times;
    QStringList listed;
    for (const QString& port : sources_.usbScan()) {
        if (leftAlone.contains(port))
            continue;
        const qint64 now = sources_.nowMs();
        const qint64 lastAnswer = probeTimes_.value(port, 0);
        if (lastAnswer != 0 && now < lastAnswer + UsbProbeWindowMs) {
            times.insert(port, lastAnswer);
            listed << port;
        } else if (sources_.probe(port)) {
            times.insert(port, sources_.nowMs());
            listed << port;
        }
    }
    probeTimes_ = times;
    return listed;
}
