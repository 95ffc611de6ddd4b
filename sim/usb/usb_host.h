#pragma once
// What a simulated module needs from the USB side it is plugged into: a device at
// its place in the tree that the chip talks through, and that leaves the bus and
// comes back when the chip restarts. vossel-sim's simulated bus is one such host;
// an emulated usbdevfs node that the real libusb opens is another.

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/wire/transport.h"

namespace vsim {

class UsbDeviceLink : public Transport {
public:
    // The chip restarted: the device leaves the bus after `disappearMs` and comes
    // back `reappearMs` later under a new device number. A restart while one is
    // pending starts the delays again.
    virtual void restart(int disappearMs, int reappearMs) = 0;
};

class UsbHost {
public:
    virtual ~UsbHost() = default;
    // A device with `id` (vendor << 16 | product) at `ports` on bus 1, from the root
    // hub down; null when the host cannot place it. The host must outlive it.
    virtual std::unique_ptr<UsbDeviceLink> plug(const std::vector<std::uint8_t>& ports, std::uint32_t id) = 0;
};

} // namespace vsim
