#pragma once
// The simulated USB bus of vossel-sim: bus 1 with a root hub, reached by the
// library through a local socket (VOSSEL_USB_SIM). It lists the devices on the
// bus and hands a device's bulk pipe to the host that opens and claims it; see
// the protocol in link/usb_backend_sim.cpp. Devices plug in and out at any time;
// the bus must outlive them.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/usb/usb_device_transport.h"

namespace vsim {

class UsbBus : public UsbHost {
public:
    // Listens on `socketPath` (a stale socket there is replaced). Null with a message on failure.
    static std::unique_ptr<UsbBus> create(const std::string& socketPath, std::string* error);
    ~UsbBus() override; // stops serving and removes the socket
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    const std::string& socketPath() const { return path_; }
    // A hub that devices can hang below (listed, never opened); `ports` places it.
    void addHub(std::vector<std::uint8_t> ports);

    std::unique_ptr<UsbDeviceLink> plug(const std::vector<std::uint8_t>& ports, std::uint32_t id) override;

    // Device numbers as the kernel gives them: a new one at every enumeration.
    int nextDevnum();
    void add(UsbDeviceTransport* device);
    void remove(UsbDeviceTransport* device);

private:
    UsbBus(int listener, int wake, std::string path);
    void serve();
    void handle(int socket);
    std::string listing();
    bool open(int socket, int devnum);

    const int listener_;
    const int wake_;
    const std::string path_;
    std::atomic<int> devnums_{1}; // 1 is the root hub
    std::mutex mutex_;            // guards the lists
    std::vector<UsbDeviceTransport*> devices_;
    std::vector<UsbBusEntry> hubs_;
    std::thread server_;
};

// The sysfs-style name of a device at `ports` on bus 1 (1-2, 1-1.3) and its port name (USB-1-2).
std::string UsbDeviceName(const std::vector<std::uint8_t>& ports);
std::string UsbPortName(const std::vector<std::uint8_t>& ports);

} // namespace vsim
