// The USB monitor devices on the real libraries (libusb-1.0 and the libusb-0.1
// API), on a machine whose buses hold no module: start-up, listing and the
// codes of an absent device.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <optional>

#include "link/target_error.h"
#include "link/usb_backend.h"
#include "link/usb_monitor_device.h"
#include "tests/support/scoped_state.h"

namespace {

class RealUsbLibraries : public testing::Test {
protected:
    void SetUp() override
    {
        qunsetenv("VOSSEL_USB_SIM");
        ASSERT_TRUE(emptyTree.isValid());
        sysfs.emplace("VOSSEL_USB_SYSFS", emptyTree.path().toLocal8Bit());
    }
    QTemporaryDir emptyTree;
    std::optional<vtest::ScopedEnv> sysfs;
};

TEST_F(RealUsbLibraries, ListDevicesOrSayWhyNot)
{
    for (UsbApi api : {UsbApi::Libusb0, UsbApi::Libusb1}) {
        const std::unique_ptr<UsbBackend> backend = CreateUsbBackend(api);
        std::vector<UsbBusDevice> devices;
        // A container without usbfs has no buses: an empty list or a failure with a text.
        if (backend->listDevices(devices) != USB_OK) {
            EXPECT_FALSE(backend->errorText().empty());
        }
        UsbBusDevice nowhere;
        nowhere.busnum = 255;
        nowhere.devnum = 255;
        EXPECT_EQ(backend->open(nowhere), nullptr);
        EXPECT_FALSE(backend->errorText().empty());
    }
}

TEST_F(RealUsbLibraries, AbsentLocationGivesTheLibrarysCode)
{
    Usb1MonitorDevice usb1;
    EXPECT_EQ(usb1.open("USB-250-1.2.3"), TARGET_ERR_IO);
    EXPECT_EQ(usb1.reopen(int(DEFAULT_TIMEOUT), int(DEFAULT_TIMEOUT)), TARGET_ERR_IO); // closed: an open again
    Usb0MonitorDevice usb0;
    EXPECT_EQ(usb0.open("USB-250-1.2.3"), TARGET_ERR_NO_DEVICE);
    std::vector<unsigned char> frame;
    EXPECT_EQ(usb0.receivePacket(frame, 10), TARGET_ERR_NO_DEVICE);
    EXPECT_EQ(usb1.sendPacket({0xAD, 0x00, 0x01, 0xFF, 0xFF}, DEFAULT_TIMEOUT), TARGET_ERR_NO_DEVICE);
}

} // namespace
