// The USB backend on libusb-1.0: one context per backend object.

#include <libusb.h>

#include "link/usb_backend.h"

namespace {

UsbStatus statusOf(int code)
{
    // Codes not listed, such as LIBUSB_ERROR_ACCESS, become USB_FAILED. Positive values, which
    // this wrapper never passes, would also fall to USB_FAILED.
    switch (code) {
    case LIBUSB_SUCCESS:
        return USB_OK;
    case LIBUSB_ERROR_TIMEOUT:
        return USB_TIMEOUT;
    case LIBUSB_ERROR_NO_DEVICE:
        return USB_NO_DEVICE;
    case LIBUSB_ERROR_BUSY:
        return USB_BUSY;
    default:
        return USB_FAILED;
    }
}

class Libusb1Handle : public UsbHandle {
public:
    explicit Libusb1Handle(libusb_device_handle* handle) : handle_(handle) {}
    // The handle owns the libusb device handle and closes it on destruction.
    ~Libusb1Handle() override { libusb_close(handle_); }

    UsbStatus setConfiguration(int configuration) override
    {
        return check(libusb_set_configuration(handle_, configuration));
    }
    UsbStatus claimInterface(int interfaceNumber) override
    {
        return check(libusb_claim_interface(handle_, interfaceNumber));
    }
    void releaseInterface(int interfaceNumber) override { libusb_release_interface(handle_, interfaceNumber); }
    UsbStatus bulkWrite(unsigned char endpoint, const unsigned char* data, int size, unsigned int timeoutMs,
                        int& transferred) override
    {
        // Resetting first keeps the count defined even if the call fails before filling it. libusb
        // also fills it on a time-out, which the contract relies on.
        transferred = 0;
        // libusb_bulk_transfer serves both directions through a non-const buffer. For an OUT
        // endpoint the data is only read, which is why the const_cast is used.
        return check(libusb_bulk_transfer(handle_, endpoint, const_cast<unsigned char*>(data), size, &transferred,
                                          timeoutMs));
    }
    UsbStatus bulkRead(unsigned char endpoint, unsigned char* buffer, int size, unsigned int timeoutMs,
                       int& transferred) override
    {
        transferred = 0;
        return check(libusb_bulk_transfer(handle_, endpoint, buffer, size, &transferred, timeoutMs));
    }
    std::string errorText() const override { return error_; }

private:
    UsbStatus check(int code)
    {
        // Only negative codes overwrite error_, so the text stays that of the last failure.
        if (code < 0)
            error_ = libusb_strerror(code);
        return statusOf(code);
    }

    libusb_device_handle* const handle_;
    std::string error_;
};

class Libusb1Backend : public UsbBackend {
public:
    // context_ is declared before initResult_, so its nullptr default is in place before
    // libusb_init writes into it.
    Libusb1Backend() : initResult_(libusb_init(&context_)) {}
    ~Libusb1Backend() override
    {
        // A context whose init failed was never created, so it is not exited.
        if (initResult_ == 0)
            libusb_exit(context_);
    }

    UsbStatus listDevices(std::vector<UsbBusDevice>& out) override
    {
        out.clear();
        libusb_device** list = nullptr;
        // After a failed init the stored init error takes the place of the count, so the same
        // negative branch reports it on every call.
        const ssize_t count = initResult_ == 0 ? libusb_get_device_list(context_, &list) : initResult_;
        if (count < 0) {
            error_ = libusb_strerror(static_cast<int>(count));
            return USB_FAILED;
        }
        for (ssize_t i = 0; i < count; ++i)
            out.push_back(describe(list[i]));
        // Passing 1 unreferences the devices; describe has already copied everything it needs.
        libusb_free_device_list(list, 1);
        return USB_OK;
    }

    std::unique_ptr<UsbHandle> open(const UsbBusDevice& device) override
    {
        libusb_device** list = nullptr;
        const ssize_t count = initResult_ == 0 ? libusb_get_device_list(context_, &list) : initResult_;
        if (count < 0) {
            error_ = libusb_strerror(static_cast<int>(count));
            return nullptr;
        }
        std::unique_ptr<UsbHandle> result;
        // Starting from LIBUSB_ERROR_NO_DEVICE makes the error text name a missing device when no
        // entry matches.
        int code = LIBUSB_ERROR_NO_DEVICE;
        for (ssize_t i = 0; i < count; ++i) {
            // A device that re-enumerated has a new address, so an entry listed before that no
            // longer matches.
            if (libusb_get_bus_number(list[i]) != device.busnum || libusb_get_device_address(list[i]) != device.devnum)
                continue;
            libusb_device_handle* handle = nullptr;
            code = libusb_open(list[i], &handle);
            if (code == 0)
                result = std::make_unique<Libusb1Handle>(handle);
            // The search stops at the first match whether or not the open succeeded.
            break;
        }
        // An open handle holds its own reference to the device, so the list can be freed with
        // unreferencing.
        libusb_free_device_list(list, 1);
        if (!result)
            error_ = libusb_strerror(code);
        return result;
    }

    std::string errorText() const override { return error_; }

private:
    static UsbBusDevice describe(libusb_device* device)
    {
        UsbBusDevice d;
        d.bus = libusb_get_bus_number(device);
        // libusb gives one bus number, so bus and busnum are equal here.
        d.busnum = d.bus;
        d.devnum = libusb_get_device_address(device);
        std::uint8_t ports[256];
        // A result of zero or less, as for a root hub or on an error, leaves ports empty.
        const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
        if (depth > 0)
            d.ports.assign(ports, ports + depth);
        libusb_device_descriptor descriptor{};
        // An unreadable descriptor leaves id at 0.
        if (libusb_get_device_descriptor(device, &descriptor) == 0)
            d.id = unsigned(descriptor.idVendor) << 16 | descriptor.idProduct;
        return d;
    }

    libusb_context* context_ = nullptr;
    const int initResult_;
    std::string error_;
};

} // namespace

std::unique_ptr<UsbBackend> CreateLibusb1Backend()
{
    return std::make_unique<Libusb1Backend>();
}
