/*
 * Lights a port's fixture lamp by raising the RTS line of a SerialDevice opened on that port.
 * flash() drives open() and close(), and every wait goes through the caller's Pause so that a stop
 * can end it early. close() drops RTS before releasing the device.
 */
#include "download/port_led.h"

#include "link/serial_device.h"
#include "link/trace.h"

namespace {

constexpr int LedBaudRate = 115200;

} // namespace

PortLed::PortLed() = default;

PortLed::~PortLed()
{
    close();
}

bool PortLed::HasSerialDevice(const QString& port)
{
    // The names that the connection factory opens as serial ports.
    return port.contains(QLatin1String("COM")) || port.startsWith(QLatin1Char('/'));
}

void PortLed::flash(int ms, const QString& port, const Pause& pause)
{
    if (!HasSerialDevice(port)) {
        VosselTrace(0, "PortFlashLed: %s has no serial device", qUtf8Printable(port));
        return;
    }
    // The first open's device is closed at once. Only a second open, tried just when the first one
    // succeeded, raises the lamp.
    const bool opened = open(port, pause);
    close();
    if (!opened || !open(port, pause)) {
        close();
        return;
    }
    device_->setRts(true);
    VosselTrace(0, "PortFlashLed 1");
    // A negative length lights nothing. The pause's result is not checked, so RTS is dropped
    // whether the wait ran out or was cut short.
    pause(qMax(0, ms));
    device_->setRts(false);
    VosselTrace(0, "PortFlashLed 2");
    close();
}

bool PortLed::open(const QString& port, const Pause& pause)
{
    if (open_)
        close();
    auto device = std::make_unique<SerialDevice>();
    device->setBaudRate(LedBaudRate);
    device->setFlowCtrl(FLOW_NONE);
    int result = -1;
    // With the default timing this is up to 22 opens with 300 ms after each, about 6.6 s before
    // giving up. The pause follows even a successful open.
    for (int attempt = 1; attempt <= timing_.attempts; ++attempt) {
        result = device->open(port);
        if (!pause(timing_.retryPauseMs))
            return false;
        if (result == 0)
            break;
        VosselTrace(0, "OpenSerialPort fail %d: %d %s", attempt, result, qUtf8Printable(port));
    }
    if (result != 0) {
        VosselTrace(0, "OpenSerialPort fail comOpenCount %d", timing_.attempts);
        return false;
    }
    VosselTrace(0, "open com sucess");
    device_ = std::move(device); // opening purged both directions
    open_ = true;
    return pause(timing_.settleMs);
}

void PortLed::close()
{
    if (!open_)
        return;
    device_->setRts(false);
    device_->close();
    device_.reset();
    open_ = false;
}
