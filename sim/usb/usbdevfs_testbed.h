#pragma once
// Bus 1 of a USB tree emulated by umockdev: sysfs entries and /dev/bus/usb nodes
// in a test bed, a root hub, hubs, and simulated modules whose nodes answer the
// usbdevfs ioctls (UsbdevfsDevice), so that the unmodified libusb-1.0 and
// libusb-0.1 find, open and drive them as real devices. The process must run
// under umockdev's preload library (RunUnderUmockdevPreload) and must not name
// the simulated bus (VOSSEL_USB_SIM) or another sysfs tree (VOSSEL_USB_SYSFS).
// One test bed per process at a time.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/usb/usb_host.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace vsim {

class UsbdevfsDevice;

class UsbdevfsTestbed : public UsbHost {
public:
    // Null with a message when umockdev's preload library is not loaded.
    static std::unique_ptr<UsbdevfsTestbed> create(std::string* error);
    ~UsbdevfsTestbed() override; // the devices must be gone
    UsbdevfsTestbed(const UsbdevfsTestbed&) = delete;
    UsbdevfsTestbed& operator=(const UsbdevfsTestbed&) = delete;

    // A hub that devices can hang below; `ports` places it.
    void addHub(const std::vector<std::uint8_t>& ports);
    std::unique_ptr<UsbDeviceLink> plug(const std::vector<std::uint8_t>& ports, std::uint32_t id) override;
    // The module device plugged at `ports`, while it lives; null otherwise.
    UsbdevfsDevice* device(const std::vector<std::uint8_t>& ports);

    // For the devices.
    static std::string nodePath(int devnum); // /dev/bus/usb/001/NNN
    int nextDevnum();
    void attachNode(const std::string& path, UMockdevIoctlBase* handler);
    void detachNode(const std::string& path);
    // Adds the sysfs entry and node of a device (an "add" event follows); returns its sysfs path.
    std::string addDevice(const std::vector<std::uint8_t>& ports, std::uint32_t id, int devnum,
                          const std::vector<std::uint8_t>& descriptors);
    // A "remove" event, then the entry and node go.
    void removeDevice(const std::string& syspath);
    void add(UsbdevfsDevice* device);
    void remove(UsbdevfsDevice* device);

private:
    explicit UsbdevfsTestbed(UMockdevTestbed* testbed);

    UMockdevTestbed* const testbed_;
    std::mutex mutex_; // one test bed change at a time; guards the list
    int devnums_ = 1;  // 1 is the root hub
    std::vector<UsbdevfsDevice*> devices_;
};

// Unless umockdev's preload library is loaded, runs the program again (argv of
// this process) with it in LD_PRELOAD: after the address sanitizer's runtime
// when the program carries one, since that must come first. Returns false when
// the preload library is missing or the new start failed.
bool RunUnderUmockdevPreload();

} // namespace vsim
