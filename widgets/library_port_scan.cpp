/*
 * Fills PortScanSources with the library's scans. Serial and debug-host scans receive the
 * exclusion list, while the USB scan does not. A USB port counts as present only when a connection
 * opens and its chip id can be read.
 */
#include "widgets/library_port_scan.h"

#include <QDateTime>
#include <memory>

#include "image/chip_info.h"
#include "link/debug_host_scan.h"
#include "link/serial_device.h"
#include "link/target_connection_factory.h"
#include "link/usb_device_registry.h"

namespace {

bool ReadsChipId(const QString& port)
{
    const std::unique_ptr<TargetConnection> connection(CreateTargetConnection(port));
    unsigned int id = 0;
    // A null connection or a negative ReadChipId result counts as absent. The connection is
    // destroyed when the function returns, closing the port.
    return connection && ChipInfo::ReadChipId(connection.get(), id) >= 0;
}

} // namespace

PortScanSources LibraryPortScanSources()
{
    return {[](const QStringList& exclude) { return SerialDeviceScan(exclude); },
            [](const QStringList& exclude) { return DebugHostDeviceScan(exclude); },
            [] { return UsbDeviceScan(); },
            ReadsChipId,
            [] { return QDateTime::currentMSecsSinceEpoch(); }};
}
