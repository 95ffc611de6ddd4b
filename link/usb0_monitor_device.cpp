// The USB monitor device on the libusb-0.1 API. The registry binds it to its
// device and keeps other opens in this process away while it is held.

#include "factory/port_setting.h"
#include "link/count_down_timer.h"
#include "link/target_error.h"
#include "link/trace.h"
#include "link/usb_device_registry.h"
#include "link/usb_monitor_device.h"

Usb0MonitorDevice::Usb0MonitorDevice() : UsbMonitorDevice(UsbApi::Libusb0) {}

Usb0MonitorDevice::~Usb0MonitorDevice()
{
    close();
}

unsigned int Usb0MonitorDevice::connectionMode()
{
    return CONNECTION_USB | CONNECTION_LIBUSB0;
}

int Usb0MonitorDevice::open(const QString& name)
{
    if (handle_)
        return TARGET_OK;
    if (int r = takePortName(name))
        return r;
    UsbDeviceRegistry* registry = UsbDeviceRegistry::instance();
    std::unique_ptr<UsbHandle> handle = registry->openLibusb0(location_, *backend_, bound_);
    if (!handle)
        return TARGET_ERR_NO_DEVICE;
    if (handle->setConfiguration(configuration_) != USB_OK || handle->claimInterface(interfaceNumber_) != USB_OK) {
        handle.reset();
        registry->releaseLibusb0(bound_);
        return TARGET_ERR_IO;
    }
    adopt(std::move(handle));
    return TARGET_OK;
}

int Usb0MonitorDevice::close()
{
    if (release())
        UsbDeviceRegistry::instance()->releaseLibusb0(bound_);
    return TARGET_OK;
}

int Usb0MonitorDevice::reopen(int disappearTimeout, int reappearTimeout)
{
    VosselTrace(0, "Reopen USB %s", qPrintable(portName_));
    if (!handle_)
        return open(portName_);
    const PortSetting* setting = PortSetting::Instance();
    UsbDeviceRegistry* registry = UsbDeviceRegistry::instance();
    CountDownTimer timer(0); // counts from the start of the reopen
    const int gone = waitUntilGone(orSetting(disappearTimeout, setting->reopenDisappearTimeout),
                                   [&] { return registry->isStillPresent(bound_); });
    if (gone == TARGET_ERR_TIMEOUT)
        return TARGET_OK; // it stayed: nothing to reopen
    if (gone < 0)
        return gone;
    VosselTrace(0, "Reopen USB %s disappear at %u", qPrintable(portName_), timer.elapsed());
    close();

    // A device seen again must stay for the settle time: one that comes back and
    // vanishes at once is still re-enumerating.
    bool appeared = false;
    CountDownTimer settle(setting->reopenSettleTime);
    timer.reset(orSetting(reappearTimeout, setting->reopenReappearTimeout));
    for (;;) {
        const bool present = registry->isPresent(location_);
        if (!appeared && present) {
            appeared = true;
            settle.reset(setting->reopenSettleTime);
            VosselTrace(0, "Reopen USB %s appear at %u", qPrintable(portName_), timer.elapsed());
        } else if (appeared && present && settle.expired()) {
            const int r = open(portName_);
            if (r != TARGET_ERR_NO_DEVICE)
                return r;
            appeared = false;
        } else if (appeared && !present) {
            appeared = false;
        }
        if (timer.expired()) {
            VosselTrace(0, "Reopen USB %s timeout", qPrintable(portName_));
            return TARGET_ERR_TIMEOUT;
        }
        if (!pausePoll())
            return TARGET_ERR_CANCELED;
    }
}
