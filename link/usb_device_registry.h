#pragma once
// The process-wide view of the USB devices that vossel serves: walks the device
// tree (sysfs, or the simulated bus of vossel-sim), lists the present devices
// whose ids are configured, tells the connection factory which device class a
// port name needs, and keeps track of the devices that this process holds open
// through the libusb-0.1 API, so that none is opened twice.
//
// One recursive mutex serialises walks, look-ups, libusb-0.1 opens and releases.

#include <QList>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "link/usb_backend.h"
#include "link/usb_location.h"
#include "vossel_export.h"

class VOSSEL_EXPORT UsbDeviceRegistry {
public:
    static UsbDeviceRegistry* instance();

    UsbDeviceRegistry(const UsbDeviceRegistry&) = delete;
    UsbDeviceRegistry& operator=(const UsbDeviceRegistry&) = delete;

    // The configured devices that are present, in walk order, without those whose
    // names are in `exclude`.
    QList<UsbLocation> presentDevices(const QStringList& exclude);
    // The id of the present device at the port name's location; 0xFFFFFFFF when the
    // name does not parse, or nothing (not held open through libusb-0.1) is there.
    unsigned int deviceIdOf(const QString& portName);
    bool isLibusb0Id(unsigned int id);
    bool isLibusb1Id(unsigned int id);
    // Some present device, not held open through libusb-0.1, matches `location`.
    bool isPresent(const UsbLocation& location);

    // Opens the libusb-0.1 device at `location`: the first present device there,
    // not yet open in this process and with a libusb-0.1 id. On success `location`
    // becomes the device's full location and `bound` the listing entry that was
    // opened; the device then counts as open until releaseLibusb0(bound).
    std::unique_ptr<UsbHandle> openLibusb0(UsbLocation& location, UsbBackend& backend, UsbBusDevice& bound);
    void releaseLibusb0(const UsbBusDevice& bound);
    // The device that `bound` names is still on the bus under the same enumeration.
    bool isStillPresent(const UsbBusDevice& bound);

private:
    struct Present {
        UsbLocation location;
        UsbBusDevice device;
    };

    UsbDeviceRegistry();
    std::vector<Present> walk(const QStringList& exclude);
    QStringList openedNames() const;
    bool configured(unsigned int id) const;

    std::recursive_mutex mutex_;
    QList<unsigned int> usb0Ids_;
    QList<unsigned int> usb1Ids_;
    std::map<int, UsbLocation> openedLibusb0_; // by bus number << 8 | device number
};

// The short port names of every configured device that is present, in walk order.
VOSSEL_EXPORT QStringList UsbDeviceScan();
