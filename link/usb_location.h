#pragma once
// Where a USB device sits: bus number and hub port numbers from the root hub
// down, and the port names made from them ("USB-1-2.3", "USB-1-2.3:2.1").

#include <QString>
#include <cstdint>
#include <vector>

#include "vossel_export.h"

struct VOSSEL_EXPORT UsbLocation {
    static constexpr std::uint8_t NO_BUS = 0xFF;

    QString name;          // the operating system's name of the device; empty when parsed from a port name
    unsigned int id = 0;   // vendor id << 16 | product id; 0 = any
    std::uint8_t bus = NO_BUS;
    std::vector<std::uint8_t> ports;

    bool isValid() const { return bus != NO_BUS; }
    // Same bus and ports, and ids equal or one of them 0; the name takes no part.
    bool matches(const UsbLocation& other) const;
};

// The short form, or the long form when the configuration is not 1 or the interface not 0.
VOSSEL_EXPORT QString FormatUsbPortName(const UsbLocation& location, int configuration = 1, int interfaceNumber = 0);
// Resets `out` (no location), configuration 1 and interface 0, then fills in what
// the name gives. "USBX-" is accepted like "USB-". Either pointer may be null.
VOSSEL_EXPORT void ParseUsbPortName(const QString& name, UsbLocation& out, int* configuration = nullptr,
                                    int* interfaceNumber = nullptr);
// True for a name that starts like a USB port name, whether it parses or not.
VOSSEL_EXPORT bool IsUsbPortName(const QString& name);
