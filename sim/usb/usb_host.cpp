/*
 * Sets what every USB device link reports: a USB-specific frame start byte, the plain parser mode,
 * and a port name built from its hub ports.
 */
#include "sim/usb/usb_host.h"

#include "link/packet_parser.h"
#include "sim/usb/usb_bus.h"

namespace vsim {

namespace {
constexpr unsigned char FRAME_START_USB = 0xAD;
}

unsigned char UsbDeviceLink::frameStartByte() const
{
    return FRAME_START_USB;
}

int UsbDeviceLink::parserMode() const
{
    return PARSER_MODE_PLAIN;
}

std::string UsbDeviceLink::hostName() const
{
    return UsbPortName(ports_);
}

} // namespace vsim
