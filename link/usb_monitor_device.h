#pragma once
// The chip's USB monitor: a USB device with bulk endpoints OUT 0x01 and IN 0x81
// that carry debug-host frames without escaping. A port is named by its place
// in the USB tree ("USB-1-2.3"), so a module keeps its name when the chip
// restarts and the device leaves the bus and comes back (reopen).
//
// Usb1MonitorDevice works on libusb-1.0, Usb0MonitorDevice on the libusb-0.1 API;
// both reach vossel-sim's simulated bus instead when VOSSEL_USB_SIM is set.
// A device is used by one thread at a time.

#include <QString>
#include <functional>
#include <memory>

#include "link/packet_parser.h"
#include "link/target_device.h"
#include "link/usb_backend.h"
#include "link/usb_location.h"
#include "vossel_export.h"

class VOSSEL_EXPORT UsbMonitorDevice : public TargetDevice {
public:
    ~UsbMonitorDevice() override;
    UsbMonitorDevice(const UsbMonitorDevice&) = delete;
    UsbMonitorDevice& operator=(const UsbMonitorDevice&) = delete;

    unsigned int defaultTimeout() override;
    unsigned int maxWriteBlockSize() override;
    unsigned int maxReadBlockSize() override;
    unsigned int maxReadBatchSize() override;

    // 0 at once when open; -989 for an empty name or one that gives no location.
    virtual int open(const QString& name) = 0;
    virtual int close() = 0; // always 0

    // -997 when closed; DEFAULT_TIMEOUT allows 2000 ms per started 16 KiB.
    int sendPacket(const std::vector<unsigned char>& frame, unsigned int timeout) override;
    // -997 when closed; -999 when no whole frame came in time; -996 on a bulk failure.
    int receivePacket(std::vector<unsigned char>& frame, unsigned int timeout) override;

protected:
    explicit UsbMonitorDevice(UsbApi api);

    // Parses a new port name into the location, configuration and interface.
    int takePortName(const QString& name);
    // The handle of a successful open; frame reassembly starts afresh.
    void adopt(std::unique_ptr<UsbHandle> handle);
    // Releases the interface and closes the handle; false when none was open.
    bool release();
    // The first step of a reopen: waits up to `timeout` while `stillThere` holds.
    // 0 once it has left; -999 (and a "skipped" trace line) when it never
    // left; -985 when the device is interrupted.
    int waitUntilGone(unsigned int timeout, const std::function<bool()>& stillThere);
    // Sleeps one reopen poll interval; false when interrupted.
    bool pausePoll();
    static unsigned int orSetting(int timeout, unsigned int setting);

    std::unique_ptr<UsbBackend> backend_;
    std::unique_ptr<UsbHandle> handle_; // null when closed
    int configuration_ = 1;
    int interfaceNumber_ = 0;
    UsbLocation location_;
    QString portName_;

private:
    void resetParser();

    const unsigned int defaultTimeoutMs_ = 2000;
    PacketParser parser_;
    unsigned char readBuffer_[64];
};

class VOSSEL_EXPORT Usb1MonitorDevice : public UsbMonitorDevice {
public:
    Usb1MonitorDevice();
    ~Usb1MonitorDevice() override;

    unsigned int connectionMode() override; // CONNECTION_USB | CONNECTION_LIBUSB1
    // -996 when the device list, the device or its configuration fail.
    int open(const QString& name) override;
    int close() override;
    // Waits for the device to leave the bus, then to come back, and opens it again.
    // 0 without closing when it stays; -999 when it does not come back in time;
    // -985 when interrupted.
    int reopen(int disappearTimeout, int reappearTimeout) override;

private:
    bool fitting(const UsbBusDevice& d) const;
    // Lists the devices; false (with a trace line) when the list cannot be had.
    bool list(std::vector<UsbBusDevice>& devices);
    // A fitting device is listed; with `sameEnumeration`, it must be the one that was opened.
    bool present(bool sameEnumeration);

    UsbBusDevice opened_; // the device as opened
};

class VOSSEL_EXPORT Usb0MonitorDevice : public UsbMonitorDevice {
public:
    Usb0MonitorDevice();
    ~Usb0MonitorDevice() override;

    unsigned int connectionMode() override; // CONNECTION_USB | CONNECTION_LIBUSB0
    // -997 when no present device with a libusb-0.1 id is there, or this process
    // holds it open already; -996 when its configuration or interface is refused.
    int open(const QString& name) override;
    int close() override;
    // Like Usb1MonitorDevice::reopen; the device must stay present for the settle
    // time before it is opened again.
    int reopen(int disappearTimeout, int reappearTimeout) override;

private:
    UsbBusDevice bound_; // the device as opened
};
