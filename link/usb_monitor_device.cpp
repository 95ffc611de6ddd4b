#include "link/usb_monitor_device.h"

#include <algorithm>

#include "factory/port_setting.h"
#include "link/count_down_timer.h"
#include "link/target_error.h"
#include "link/trace.h"

namespace {
constexpr unsigned char endpointOut = 0x01;
constexpr unsigned char endpointIn = 0x81;
constexpr std::size_t bytesPerDefaultTimeout = 16384;

bool moved(UsbStatus status, int transferred)
{
    return status == USB_OK || (status == USB_TIMEOUT && transferred > 0);
}
} // namespace

UsbMonitorDevice::UsbMonitorDevice(UsbApi api) : backend_(CreateUsbBackend(api))
{
    resetParser();
}

UsbMonitorDevice::~UsbMonitorDevice() = default;

unsigned int UsbMonitorDevice::defaultTimeout()
{
    return defaultTimeoutMs_;
}

unsigned int UsbMonitorDevice::maxWriteBlockSize()
{
    return 1024;
}

unsigned int UsbMonitorDevice::maxReadBlockSize()
{
    return 1024;
}

unsigned int UsbMonitorDevice::maxReadBatchSize()
{
    return 0;
}

void UsbMonitorDevice::resetParser()
{
    parser_ = PacketParser();
    parser_.setMode(PARSER_MODE_PLAIN);
}

void UsbMonitorDevice::adopt(std::unique_ptr<UsbHandle> handle)
{
    handle_ = std::move(handle);
    resetParser();
}

bool UsbMonitorDevice::release()
{
    if (!handle_)
        return false;
    handle_->releaseInterface(interfaceNumber_);
    handle_.reset();
    return true;
}

int UsbMonitorDevice::waitUntilGone(unsigned int timeout, const std::function<bool()>& stillThere)
{
    const CountDownTimer timer(timeout);
    while (stillThere()) {
        if (timer.expired()) {
            VosselTrace(0, "Reopen USB %s skipped", qPrintable(portName_));
            return TARGET_ERR_TIMEOUT;
        }
        if (!pausePoll())
            return TARGET_ERR_CANCELED;
    }
    return TARGET_OK;
}

int UsbMonitorDevice::takePortName(const QString& name)
{
    if (name.isEmpty())
        return TARGET_ERR_PARAM;
    if (name == portName_)
        return TARGET_OK;
    VosselTrace(0, "Open USB %s", qPrintable(name));
    portName_.clear();
    ParseUsbPortName(name, location_, &configuration_, &interfaceNumber_);
    if (!location_.isValid())
        return TARGET_ERR_PARAM;
    portName_ = name;
    return TARGET_OK;
}

bool UsbMonitorDevice::pausePoll()
{
    return pause(PortSetting::Instance()->reopenPollInterval);
}

unsigned int UsbMonitorDevice::orSetting(int timeout, unsigned int setting)
{
    return static_cast<unsigned int>(timeout) == DEFAULT_TIMEOUT ? setting : static_cast<unsigned int>(timeout);
}

int UsbMonitorDevice::sendPacket(const std::vector<unsigned char>& frame, unsigned int timeout)
{
    if (!handle_)
        return TARGET_ERR_NO_DEVICE;
    if (timeout == DEFAULT_TIMEOUT)
        timeout = static_cast<unsigned int>(frame.size() / bytesPerDefaultTimeout + 1) * defaultTimeoutMs_;
    int transferred = 0;
    const UsbStatus status =
        handle_->bulkWrite(endpointOut, frame.data(), static_cast<int>(frame.size()), timeout, transferred);
    if (!moved(status, transferred)) {
        VosselTrace(0, "Error bulk write (%s): %s", qPrintable(portName_), handle_->errorText().c_str());
        return TARGET_ERR_IO;
    }
    return static_cast<std::size_t>(transferred) == frame.size() ? TARGET_OK : TARGET_ERR_IO;
}

int UsbMonitorDevice::receivePacket(std::vector<unsigned char>& frame, unsigned int timeout)
{
    if (!handle_)
        return TARGET_ERR_NO_DEVICE;
    if (parser_.hasPacket()) {
        frame = parser_.takePacket();
        return TARGET_OK;
    }
    if (timeout == DEFAULT_TIMEOUT)
        timeout = defaultTimeoutMs_;
    const CountDownTimer timer(timeout);
    while (!timer.expired()) {
        int got = 0;
        const UsbStatus status = handle_->bulkRead(endpointIn, readBuffer_, sizeof readBuffer_,
                                                   std::max(1u, timer.remained()), got);
        // A read that runs out of time empty is the wait's time-out, not a failure
        // of the device: callers that poll for an event rely on telling them apart.
        if (status == USB_TIMEOUT && got == 0)
            continue;
        if (!moved(status, got)) {
            VosselTrace(0, "Error bulk read (%s): %s", qPrintable(portName_), handle_->errorText().c_str());
            return TARGET_ERR_IO;
        }
        parser_.feed(readBuffer_, got);
        if (parser_.hasPacket()) {
            frame = parser_.takePacket();
            return TARGET_OK;
        }
    }
    return TARGET_ERR_TIMEOUT;
}
