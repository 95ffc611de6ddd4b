// The USB monitor device on libusb-1.0.

#include <algorithm>

#include "factory/port_setting.h"
#include "link/count_down_timer.h"
#include "link/target_error.h"
#include "link/trace.h"
#include "link/usb_monitor_device.h"

Usb1MonitorDevice::Usb1MonitorDevice() : UsbMonitorDevice(UsbApi::Libusb1) {}

Usb1MonitorDevice::~Usb1MonitorDevice()
{
    // Goes through close(), so a destroyed device gives up its handle just as an explicit close
    // would.
    close();
}

unsigned int Usb1MonitorDevice::connectionMode()
{
    return CONNECTION_USB | CONNECTION_LIBUSB1;
}

bool Usb1MonitorDevice::fitting(const UsbBusDevice& d) const
{
    // The bus and hub-port path must match exactly, while an id of 0 in location_ accepts any
    // device there. For example, location bus 1 with ports {2,3} and id 0 fits whatever sits at
    // 1-2.3. With an id set, a different product plugged into that port is rejected.
    return d.bus == location_.bus && d.ports == location_.ports && (location_.id == 0 || d.id == location_.id);
}

bool Usb1MonitorDevice::list(std::vector<UsbBusDevice>& devices)
{
    if (backend_->listDevices(devices) == USB_OK)
        return true;
    // Under the backend contract `devices` is left empty here, so callers see no devices as well
    // as false.
    VosselTrace(0, "Error getting device list: %s\n", backend_->errorText().c_str());
    return false;
}

bool Usb1MonitorDevice::present(bool sameEnumeration)
{
    std::vector<UsbBusDevice> devices;
    return list(devices) && std::any_of(devices.begin(), devices.end(), [&](const UsbBusDevice& d) {
               // With sameEnumeration the device must also keep the busnum and devnum it had when
               // opened. A device opened as 1/5 that re-enumerates as 1/6 at the same port fails
               // present(true) but passes present(false).
               return fitting(d) && (!sameEnumeration || (d.busnum == opened_.busnum && d.devnum == opened_.devnum));
           });
}

int Usb1MonitorDevice::open(const QString& name)
{
    // An open device returns at once without looking at `name`, even when it names a different
    // port.
    if (handle_)
        return TARGET_OK;
    if (int r = takePortName(name))
        return r;
    std::vector<UsbBusDevice> devices;
    if (!list(devices))
        return TARGET_ERR_IO;
    // Only the first fitting device is tried; no later match is attempted if opening it fails.
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return fitting(d); });
    if (found == devices.end())
        return TARGET_ERR_IO;
    std::unique_ptr<UsbHandle> handle = backend_->open(*found);
    if (!handle) {
        VosselTrace(0, "Error opening device: %s\n", backend_->errorText().c_str());
        return TARGET_ERR_IO;
    }
    // The configuration has to be chosen before the claim. On any failure from here on, `handle`
    // is destroyed on return and nothing stays claimed.
    if (handle->setConfiguration(configuration_) != USB_OK) {
        VosselTrace(0, "Error setting config descriptor: %s\n", handle->errorText().c_str());
        return TARGET_ERR_IO;
    }
    if (handle->claimInterface(interfaceNumber_) != USB_OK) {
        VosselTrace(0, "Error claiming interface: %s\n", handle->errorText().c_str());
        return TARGET_ERR_IO;
    }
    // Records the enumeration that present(true) later compares against.
    opened_ = *found;
    adopt(std::move(handle));
    return TARGET_OK;
}

int Usb1MonitorDevice::close()
{
    release();
    return TARGET_OK;
}

int Usb1MonitorDevice::reopen(int disappearTimeout, int reappearTimeout)
{
    VosselTrace(0, "Reopen USB %s", qPrintable(portName_));
    // With nothing open there is nothing to wait out, so this is a plain open of the stored port
    // name.
    if (!handle_)
        return open(portName_);
    const PortSetting* setting = PortSetting::Instance();
    // A device that came back between two polls has a new device number: it has
    // left the bus, even though a device is listed at its place all the time.
    const int gone =
        waitUntilGone(orSetting(disappearTimeout, setting->reopenDisappearTimeout), [this] { return present(true); });
    // A time-out means the same enumeration stayed on the bus the whole time, so the existing
    // handle is kept.
    if (gone == TARGET_ERR_TIMEOUT)
        return TARGET_OK; // it stayed: nothing to reopen
    if (gone < 0)
        return gone;
    // The old handle is released before polling for the device's return, so the new open can claim
    // the interface.
    close();
    const CountDownTimer timer(orSetting(reappearTimeout, setting->reopenReappearTimeout));
    // Any enumeration at the place counts here, because the device is expected to come back with a
    // new device number.
    while (!present(false)) {
        if (timer.expired()) {
            VosselTrace(0, "Reopen USB %s timeout", qPrintable(portName_));
            return TARGET_ERR_TIMEOUT;
        }
        // A false from pausePoll aborts the wait as a cancellation rather than a time-out.
        if (!pausePoll())
            return TARGET_ERR_CANCELED;
    }
    const int r = open(portName_);
    // Only negative results are errors; any other result of open is reported as TARGET_OK.
    return r < 0 ? r : TARGET_OK;
}
