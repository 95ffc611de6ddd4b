#pragma once
// The USB device tree as Linux shows it in sysfs: host controllers (root hubs)
// usbN give bus N; device directories (1-2, 1-2.3) hang below their hub's
// directory and end in the number of the hub port they are plugged into.

#include <QString>
#include <vector>

#include "link/usb_backend.h"
#include "link/usb_location.h"

// Deeper devices get no location: a damaged or looping tree cannot run the walk away.
constexpr std::size_t USB_MAX_PORT_DEPTH = 128;

// VOSSEL_USB_SYSFS when set (tests point it at fixture trees), else /sys/bus/usb/devices.
QString UsbSysfsRoot();

// Every device below the host controllers of `root`, controllers in numeric
// order, each hub's devices in port order below it. A directory that vanishes
// or cannot be read while the walk runs is left out with what hangs below it.
std::vector<UsbBusDevice> ReadSysfsUsbTree(const QString& root, bool trace);
