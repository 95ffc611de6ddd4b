/*
 * Keeps one process-wide view of the configured USB devices in the tree and of the libusb-0.1
 * devices opened through it. walk reads the tree from the simulated bus or sysfs, keeps devices
 * with a configured id behind a hub port, and pairs each location with its bus entry. The public
 * queries filter that list, and most of them hide the devices already opened. openLibusb0 binds a
 * match to the backend's device by busnum and devnum and records it under openedKey until
 * releaseLibusb0 removes it.
 */
#include "link/usb_device_registry.h"

#include "factory/port_setting.h"
#include "link/trace.h"
#include "link/usb_sysfs_tree.h"

namespace {

int openedKey(const UsbBusDevice& d)
{
    // USB addresses fit below 256, so bus and device do not overlap: bus 1, device 5 gives 1 << 8
    // | 5 = 261.
    return d.busnum << 8 | d.devnum;
}

// Every device of the tree: the simulated bus when VOSSEL_USB_SIM names one, else sysfs.
std::vector<UsbBusDevice> listTree(bool trace)
{
    const QString sim = UsbSimSocket();
    if (sim.isEmpty())
        return ReadSysfsUsbTree(UsbSysfsRoot(), trace);
    std::vector<UsbBusDevice> devices;
    // A failed listing of the simulated bus reads as an empty tree.
    if (CreateSimUsbBackend(sim)->listDevices(devices) != USB_OK)
        devices.clear();
    return devices;
}

} // namespace

UsbDeviceRegistry* UsbDeviceRegistry::instance()
{
    // The registry is never deleted, so it stays usable for the rest of the process.
    static UsbDeviceRegistry* const registry = new UsbDeviceRegistry;
    return registry;
}

// Windows needs registry flags to ignore the devices' serial numbers; Linux names
// devices by their place in the tree and needs nothing of the kind.
UsbDeviceRegistry::UsbDeviceRegistry()
    : usb0Ids_(PortSetting::Instance()->usb0DeviceIDs), usb1Ids_(PortSetting::Instance()->usb1DeviceIDs)
{
}

bool UsbDeviceRegistry::configured(unsigned int id) const
{
    // An id counts as configured if it appears in either list.
    return usb0Ids_.contains(id) || usb1Ids_.contains(id);
}

QStringList UsbDeviceRegistry::openedNames() const
{
    QStringList names;
    // These names serve as walk's exclude list, so devices opened through the registry are hidden
    // from later lookups and opens.
    for (const auto& [key, location] : openedLibusb0_)
        names.append(location.name);
    return names;
}

std::vector<UsbDeviceRegistry::Present> UsbDeviceRegistry::walk(const QStringList& exclude)
{
    std::lock_guard lock(mutex_);
    std::vector<Present> present;
    for (const UsbBusDevice& d : listTree(PortSetting::Instance()->traceUsbScan)) {
        // A device straight on a controller, with no hub port, has no name.
        if (!configured(d.id) || d.ports.empty() || d.ports.size() > USB_MAX_PORT_DEPTH || exclude.contains(d.name))
            continue;
        UsbLocation location;
        location.name = d.name;
        location.id = d.id;
        location.bus = d.bus;
        location.ports = d.ports;
        // Locations that fail isValid are dropped even after passing the checks above.
        if (location.isValid())
            present.push_back({location, d});
    }
    return present;
}

QList<UsbLocation> UsbDeviceRegistry::presentDevices(const QStringList& exclude)
{
    QList<UsbLocation> locations;
    // Keeps only the locations, dropping the bus entries.
    for (const Present& p : walk(exclude))
        locations.append(p.location);
    return locations;
}

unsigned int UsbDeviceRegistry::deviceIdOf(const QString& portName)
{
    std::lock_guard lock(mutex_);
    UsbLocation wanted;
    ParseUsbPortName(portName, wanted);
    // 0xFFFFFFFF is returned both for a name that does not parse and for a device that is not
    // found.
    if (!wanted.isValid())
        return 0xFFFFFFFF;
    // Devices opened through libusb-0.1 are excluded, so they give no id here.
    for (const Present& p : walk(openedNames())) {
        if (wanted.matches(p.location))
            return p.location.id;
    }
    return 0xFFFFFFFF;
}

bool UsbDeviceRegistry::isLibusb0Id(unsigned int id)
{
    std::lock_guard lock(mutex_);
    return usb0Ids_.contains(id);
}

bool UsbDeviceRegistry::isLibusb1Id(unsigned int id)
{
    std::lock_guard lock(mutex_);
    return usb1Ids_.contains(id);
}

bool UsbDeviceRegistry::isPresent(const UsbLocation& location)
{
    std::lock_guard lock(mutex_);
    for (const Present& p : walk(openedNames())) {
        if (location.matches(p.location))
            return true;
    }
    return false;
}

std::unique_ptr<UsbHandle> UsbDeviceRegistry::openLibusb0(UsbLocation& location, UsbBackend& backend,
                                                          UsbBusDevice& bound)
{
    std::lock_guard lock(mutex_);
    const std::vector<Present> present = walk(openedNames());
    const auto found = std::find_if(present.begin(), present.end(),
                                    [&](const Present& p) { return location.matches(p.location); });
    // The device must be present, not already opened, and listed among the libusb-0.1 ids.
    if (found == present.end() || !usb0Ids_.contains(found->location.id))
        return nullptr;
    // The libusb-0.1 device files are named by bus and device number, like sysfs.
    std::vector<UsbBusDevice> files;
    if (backend.listDevices(files) != USB_OK) {
        VosselTrace(0, "Can't list USB: %s", backend.errorText().c_str());
        return nullptr;
    }
    for (const UsbBusDevice& file : files) {
        // Entries whose key is already recorded are skipped. A failed open moves on to the next
        // entry instead of giving up.
        if (file.busnum != found->device.busnum || file.devnum != found->device.devnum ||
            openedLibusb0_.count(openedKey(file)))
            continue;
        std::unique_ptr<UsbHandle> handle = backend.open(file);
        if (!handle) {
            VosselTrace(0, "Can't open USB: %03d/%03d %s", file.busnum, file.devnum, backend.errorText().c_str());
            continue;
        }
        // location and bound are written only on success, so a null result leaves the caller's
        // values unchanged.
        location = found->location;
        bound = found->device;
        // The key stays recorded until releaseLibusb0 is called with the same bound device.
        openedLibusb0_[openedKey(bound)] = location;
        return handle;
    }
    return nullptr;
}

void UsbDeviceRegistry::releaseLibusb0(const UsbBusDevice& bound)
{
    std::lock_guard lock(mutex_);
    openedLibusb0_.erase(openedKey(bound));
}

bool UsbDeviceRegistry::isStillPresent(const UsbBusDevice& bound)
{
    std::lock_guard lock(mutex_);
    for (const UsbBusDevice& d : listTree(false)) {
        // The name must match too, so a number reused at another place in the tree does not count.
        if (d.busnum == bound.busnum && d.devnum == bound.devnum && d.name == bound.name)
            return true;
    }
    return false;
}

QStringList UsbDeviceScan()
{
    QStringList names;
    // An empty exclude list means devices already opened are listed as well.
    for (const UsbLocation& location : UsbDeviceRegistry::instance()->presentDevices(QStringList()))
        names.append(FormatUsbPortName(location));
    return names;
}
