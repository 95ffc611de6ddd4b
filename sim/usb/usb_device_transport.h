#pragma once
// One simulated USB device on the simulated bus: the module's link when it serves
// USB. The host reaches it through the bus socket; after the host claims the
// interface, that connection is the device's bulk pipe. Frames travel without
// escaping. When the chip restarts, the device leaves the bus and comes back
// later under a new device number, as a real device re-enumerates.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/usb/reenumeration.h"
#include "sim/usb/usb_host.h"

namespace vsim {

class UsbBus;

// What the bus lists for one device.
struct UsbBusEntry {
    std::string name;                // sysfs-style, e.g. 1-2 or 1-1.3
    std::vector<std::uint8_t> ports; // hub ports from the root hub down
    std::uint32_t id = 0;            // vendor << 16 | product
    int devnum = 0;
};

class UsbDeviceTransport : public UsbDeviceLink {
public:
    UsbDeviceTransport(UsbBus& bus, std::vector<std::uint8_t> ports, std::uint32_t id);
    ~UsbDeviceTransport() override;
    UsbDeviceTransport(const UsbDeviceTransport&) = delete;
    UsbDeviceTransport& operator=(const UsbDeviceTransport&) = delete;

    int read(unsigned char* buffer, std::size_t max, int timeoutMs) override;
    // Bytes sent while no host holds the pipe are lost, as the host is not there to take them.
    bool write(const unsigned char* data, std::size_t size) override;
    void close() override;
    bool isOpen() const override;
    // Counts the hosts that claimed the device: each starts with a fresh pipe.
    std::uint64_t session() const override;

    void restart(int disappearMs, int reappearMs) override;
    bool present() const;

    // For the bus: the listing entry, when the device is on the bus.
    std::optional<UsbBusEntry> entry() const;
    // Hands the host's claimed connection over as the bulk pipe; false (and the
    // socket stays the caller's) when the device is gone, renumbered or claimed.
    bool attach(int devnum, int socket);
    bool claimed();

private:
    struct Session; // a claimed connection, closed when its last user lets go
    std::shared_ptr<Session> currentSession() const;
    void dropSession(const std::shared_ptr<Session>& s);
    void wake();
    void leave();
    void comeBack();

    UsbBus& bus_;
    const std::uint32_t id_;
    const int wake_; // eventfd: a new pipe, or the device closed

    mutable std::mutex mutex_; // guards everything below but the reenumeration
    std::shared_ptr<Session> session_;
    std::uint64_t sessions_ = 0;
    bool present_ = true;
    int devnum_ = 0;
    bool closed_ = false;
    Reenumeration reenumeration_{[this] { leave(); }, [this] { comeBack(); }};
};

} // namespace vsim
