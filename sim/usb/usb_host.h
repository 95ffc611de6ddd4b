#pragma once
// What a simulated module needs from the USB side it is plugged into: a device at
// its place in the tree that the chip talks through, and that leaves the bus and
// comes back when the chip restarts. vossel-sim's simulated bus is one such host;
// an emulated usbdevfs node that the real libusb opens is another.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/wire/transport.h"

namespace vsim {

class UsbDeviceLink : public Transport {
public:
    // The chip restarted: the device leaves the bus after `disappearMs` and comes
    // back `reappearMs` later under a new device number. A restart while one is
    // pending starts the delays again.
    virtual void restart(int disappearMs, int reappearMs) = 0;

    // Every USB monitor frames alike: the USB start byte, nothing escaped.
    unsigned char frameStartByte() const final;
    int parserMode() const final;
    std::string hostName() const final; // the port name, e.g. USB-1-2.3

    // Hub ports from the root hub down.
    const std::vector<std::uint8_t>& ports() const { return ports_; }

protected:
    explicit UsbDeviceLink(std::vector<std::uint8_t> ports) : ports_(std::move(ports)) {}

private:
    const std::vector<std::uint8_t> ports_;
};

// Contract: plug() is called while modules start, from any thread, and blocks
// until the device is listed; restart() returns at once (the device leaves and
// comes back on the host's own thread).
class UsbHost {
public:
    virtual ~UsbHost() = default;
    // A device with `id` (vendor << 16 | product) at `ports` on bus 1, from the root
    // hub down; null when the host cannot place it. The host must outlive it.
    virtual std::unique_ptr<UsbDeviceLink> plug(const std::vector<std::uint8_t>& ports, std::uint32_t id) = 0;
};

} // namespace vsim
