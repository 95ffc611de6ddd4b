/*
 * Uses the simulated bus whenever VOSSEL_USB_SIM holds a socket path, and otherwise the library
 * that `api` names.
 */
#include "link/usb_backend.h"

QString UsbSimSocket()
{
    return QString::fromLocal8Bit(qgetenv("VOSSEL_USB_SIM"));
}

std::unique_ptr<UsbBackend> CreateUsbBackend(UsbApi api)
{
    const QString sim = UsbSimSocket();
    if (!sim.isEmpty())
        return CreateSimUsbBackend(sim);
    return api == UsbApi::Libusb1 ? CreateLibusb1Backend() : CreateLibusb0Backend();
}
