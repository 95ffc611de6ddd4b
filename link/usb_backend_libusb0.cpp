// The USB backend on the libusb-0.1 API. A device is bound by the kernel's bus
// and device numbers, which are the names of the API's bus and device files.

#include <usb.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "link/usb_backend.h"

namespace {

// The API keeps its bus list in globals: one refresh at a time.
std::mutex& apiMutex()
{
    // A function-local static gives all backend objects one shared mutex, built on first use.
    static std::mutex mutex;
    return mutex;
}

std::string lastApiError()
{
    const char* text = usb_strerror();
    // usb_strerror may return null, and that gives an empty text.
    return text ? text : "";
}

UsbStatus statusOf(int result)
{
    // Results of zero or more count as success, which also covers transfer byte counts. Negative
    // errno values map as follows: -ETIMEDOUT gives USB_TIMEOUT, and something like -EPIPE gives
    // USB_FAILED.
    if (result >= 0)
        return USB_OK;
    if (result == -ETIMEDOUT)
        return USB_TIMEOUT;
    if (result == -ENODEV)
        return USB_NO_DEVICE;
    if (result == -EBUSY)
        return USB_BUSY;
    return USB_FAILED;
}

class Libusb0Handle : public UsbHandle {
public:
    explicit Libusb0Handle(usb_dev_handle* handle) : handle_(handle) {}
    // Closing does not release the interface; releaseInterface has to come first.
    ~Libusb0Handle() override { usb_close(handle_); }

    UsbStatus setConfiguration(int configuration) override
    {
        return check(usb_set_configuration(handle_, configuration));
    }
    UsbStatus claimInterface(int interfaceNumber) override
    {
        return check(usb_claim_interface(handle_, interfaceNumber));
    }
    void releaseInterface(int interfaceNumber) override { usb_release_interface(handle_, interfaceNumber); }
    UsbStatus bulkWrite(unsigned char endpoint, const unsigned char* data, int size, unsigned int timeoutMs,
                        int& transferred) override
    {
        const int r = usb_bulk_write(handle_, endpoint, reinterpret_cast<const char*>(data), size, int(timeoutMs));
        // A negative result reports zero bytes moved, so `transferred` is never negative.
        transferred = r > 0 ? r : 0;
        return check(r);
    }
    UsbStatus bulkRead(unsigned char endpoint, unsigned char* buffer, int size, unsigned int timeoutMs,
                       int& transferred) override
    {
        const int r = usb_bulk_read(handle_, endpoint, reinterpret_cast<char*>(buffer), size, int(timeoutMs));
        transferred = r > 0 ? r : 0;
        return check(r);
    }
    std::string errorText() const override { return error_; }

private:
    UsbStatus check(int result)
    {
        // Only failures overwrite error_, so a success in between keeps the text of the last
        // failure.
        if (result < 0)
            error_ = lastApiError();
        return statusOf(result);
    }

    usb_dev_handle* const handle_;
    std::string error_;
};

class Libusb0Backend : public UsbBackend {
public:
    Libusb0Backend()
    {
        // usb_init touches the API's globals, so it runs under the same lock as the bus scans.
        std::lock_guard lock(apiMutex());
        usb_init(); // the API allows repeated calls
    }

    UsbStatus listDevices(std::vector<UsbBusDevice>& out) override
    {
        out.clear();
        std::lock_guard lock(apiMutex());
        // The bus and device lists are rescanned on each call, so devices that arrived or left
        // since the last call show up.
        refresh();
        for (usb_bus* bus = usb_get_busses(); bus; bus = bus->next) {
            for (struct usb_device* device = bus->devices; device; device = device->next)
                out.push_back(describe(bus, device));
        }
        // This path has no failure to report, so it always returns USB_OK, even when no bus is
        // found.
        return USB_OK;
    }

    std::unique_ptr<UsbHandle> open(const UsbBusDevice& wanted) override
    {
        std::lock_guard lock(apiMutex());
        refresh();
        for (usb_bus* bus = usb_get_busses(); bus; bus = bus->next) {
            for (struct usb_device* device = bus->devices; device; device = device->next) {
                const UsbBusDevice d = describe(bus, device);
                // The match is by the numbers parsed from the bus directory and device file names.
                // A device that re-enumerated has a new file name, is not found, and ends in "No
                // such device".
                if (d.busnum != wanted.busnum || d.devnum != wanted.devnum)
                    continue;
                if (usb_dev_handle* handle = usb_open(device))
                    return std::make_unique<Libusb0Handle>(handle);
                error_ = lastApiError();
                return nullptr;
            }
        }
        error_ = "No such device";
        return nullptr;
    }

    std::string errorText() const override { return error_; }

private:
    static void refresh()
    {
        usb_find_busses();
        usb_find_devices();
    }

    static UsbBusDevice describe(usb_bus* bus, struct usb_device* device)
    {
        UsbBusDevice d;
        // atoi turns a non-numeric name into 0, and `bus` keeps only the low 8 bits of busnum.
        // name and ports stay empty, so callers match these entries by busnum and devnum.
        d.busnum = std::atoi(bus->dirname);
        d.devnum = std::atoi(device->filename);
        d.bus = static_cast<std::uint8_t>(d.busnum);
        // Vendor in the high half, product in the low half: vendor 0x1234 and product 0x5678 give
        // 0x12345678.
        d.id = unsigned(device->descriptor.idVendor) << 16 | device->descriptor.idProduct;
        return d;
    }

    std::string error_;
};

} // namespace

std::unique_ptr<UsbBackend> CreateLibusb0Backend()
{
    return std::make_unique<Libusb0Backend>();
}
