#pragma once
// The few USB operations that the monitor devices and the device registry need,
// behind one interface: list the devices on the buses, open one, choose its
// configuration, claim an interface, bulk transfers with a time-out. One backend
// per library (libusb-1.0, the libusb-0.1 API) and one for the simulated bus of
// vossel-sim, chosen by CreateUsbBackend.
//
// Contract of every operation below, for all backends:
// - Threads: a backend or handle object is used by one thread at a time (a
//   monitor device's by the thread that drives its connection, the registry's
//   under the registry's lock); different objects may be used in parallel. The
//   libusb-0.1 backend serialises the calls into that API itself.
// - Blocking: listing and opening block for one walk of the bus (or one round
//   trip to the simulated bus); bulk transfers block for at most their
//   time-out; the others return at once.
// - errorText() words the last failure of that same object; read it on the
//   thread that saw the failure, before the object's next operation.

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vossel_export.h"

// One device as a backend lists it.
struct UsbBusDevice {
    QString name;                     // sysfs-style name ("1-2.3"); may be empty
    std::uint8_t bus = 0;             // bus number as the port names use it
    std::vector<std::uint8_t> ports;  // hub ports from the root hub down; empty when the backend cannot tell
    unsigned int id = 0;              // vendor id << 16 | product id; 0 when the descriptor is unreadable
    int busnum = 0;                   // the kernel's bus number
    int devnum = 0;                   // the kernel's device address, new on every enumeration
};

enum UsbStatus {
    USB_OK = 0,
    USB_TIMEOUT,   // the time ran out (a transfer may still have moved bytes)
    USB_NO_DEVICE, // the device has left the bus
    USB_BUSY,      // claimed through another handle
    USB_FAILED,    // anything else
};

// An open device. Destroying it releases nothing that was claimed: call
// releaseInterface first, as the library APIs expect.
class UsbHandle {
public:
    virtual ~UsbHandle() = default;
    // Chosen before the interface is claimed.
    virtual UsbStatus setConfiguration(int configuration) = 0;
    // USB_BUSY when another handle holds the interface; nothing is claimed then.
    virtual UsbStatus claimInterface(int interfaceNumber) = 0;
    // Never fails: a device that has left the bus has nothing left to release.
    virtual void releaseInterface(int interfaceNumber) = 0;
    // `transferred` counts the bytes moved, also when the status is not USB_OK.
    // After USB_TIMEOUT the handle stays open and the interface claimed: the
    // bytes counted have moved, the rest have not, and the next transfer may
    // follow at once. After USB_NO_DEVICE only releaseInterface and destruction
    // are left to do.
    virtual UsbStatus bulkWrite(unsigned char endpoint, const unsigned char* data, int size, unsigned int timeoutMs,
                                int& transferred) = 0;
    virtual UsbStatus bulkRead(unsigned char endpoint, unsigned char* buffer, int size, unsigned int timeoutMs,
                               int& transferred) = 0;
    // Text of the last failure, as the library words it.
    virtual std::string errorText() const = 0;
};

// The bus: no state of its own between calls beyond the last failure's text.

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // Replaces `out` with the devices on the buses now; on a failure `out` is empty.
    virtual UsbStatus listDevices(std::vector<UsbBusDevice>& out) = 0;
    // Opens the device with the busnum and devnum of `device`; null on failure
    // (errorText says why), also when the device has left or re-enumerated since
    // it was listed.
    virtual std::unique_ptr<UsbHandle> open(const UsbBusDevice& device) = 0;
    virtual std::string errorText() const = 0;
};

enum class UsbApi { Libusb0, Libusb1 };

// The backend of the simulated bus when VOSSEL_USB_SIM names its socket, else
// the library of `api`.
VOSSEL_EXPORT std::unique_ptr<UsbBackend> CreateUsbBackend(UsbApi api);
// The socket of the simulated bus from VOSSEL_USB_SIM; empty when unset.
VOSSEL_EXPORT QString UsbSimSocket();

std::unique_ptr<UsbBackend> CreateLibusb1Backend();
std::unique_ptr<UsbBackend> CreateLibusb0Backend();
std::unique_ptr<UsbBackend> CreateSimUsbBackend(const QString& socketPath);
