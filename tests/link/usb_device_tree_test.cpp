// The USB device registry over sysfs-like fixture trees (VOSSEL_USB_SYSFS):
// which devices get names, in which order, and how look-ups answer.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <thread>
#include <optional>

#include "link/usb_device_registry.h"
#include "link/usb_location.h"
#include "tests/support/scoped_state.h"

namespace {

constexpr unsigned int Libusb0Id = 0x1E040900; // the default ids of the port settings
constexpr unsigned int Libusb1Id = 0x1E040904;
constexpr unsigned int OtherId = 0x04B41004;

class UsbDeviceTree : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        sysfs.emplace("VOSSEL_USB_SYSFS", root.path().toLocal8Bit());
    }

    // A directory below the root, made with its parents ("usb1/1-2/1-2.3").
    QString dir(const QString& path)
    {
        const QString full = root.filePath(path);
        EXPECT_TRUE(QDir().mkpath(full));
        return full;
    }
    static void attribute(const QString& dir, const char* name, const QString& text)
    {
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((text + "\n").toLatin1());
    }
    // A device with its attribute files, as the kernel writes them.
    QString device(const QString& path, unsigned int id, int devnum, int busnum = 1)
    {
        const QString d = dir(path);
        attribute(d, "idVendor", QString::asprintf("%04x", id >> 16));
        attribute(d, "idProduct", QString::asprintf("%04x", id & 0xFFFF));
        attribute(d, "busnum", QString::number(busnum));
        attribute(d, "devnum", QString::number(devnum));
        return d;
    }
    QStringList scan() { return UsbDeviceScan(); }

    QTemporaryDir root;
    std::optional<vtest::ScopedEnv> sysfs;
    UsbDeviceRegistry* registry = UsbDeviceRegistry::instance();
};

TEST_F(UsbDeviceTree, NamesConfiguredDevicesBelowHubsAndRootHubs)
{
    dir("usb1");
    device("usb1/1-2", 0x05E30608, 2);              // a hub: not configured, not listed
    device("usb1/1-2/1-2.3", Libusb1Id, 3);         // below the hub
    device("usb1/1-2/1-2.3/1-2.3:1.0", Libusb1Id, 0); // an interface, not a device
    device("usb1/1-4", Libusb0Id, 4);               // straight below the root hub
    device("usb1/1-5", OtherId, 5);                 // an id in neither list
    device("usb1/1-2/1-2.1", OtherId, 6);
    EXPECT_EQ(scan(), (QStringList{"USB-1-2.3", "USB-1-4"}));

    const QList<UsbLocation> present = registry->presentDevices({});
    ASSERT_EQ(present.size(), 2);
    EXPECT_EQ(present[0].name, "1-2.3");
    EXPECT_EQ(present[0].id, Libusb1Id);
    EXPECT_EQ(present[1].name, "1-4");
    EXPECT_EQ(present[1].id, Libusb0Id);
}

TEST_F(UsbDeviceTree, ListsControllersInNumericOrderAndPortsInPortOrder)
{
    dir("usb10");
    device("usb10/10-1", Libusb1Id, 2, 10);
    dir("usb2");
    device("usb2/2-10", Libusb1Id, 3, 2);
    device("usb2/2-9", Libusb1Id, 4, 2);
    device("usb2/2-1/2-1.2", Libusb0Id, 5, 2);
    device("usb2/2-1", 0x05E30608, 6, 2);
    EXPECT_EQ(scan(), (QStringList{"USB-2-1.2", "USB-2-9", "USB-2-10", "USB-10-1"}));
}

TEST_F(UsbDeviceTree, AnswersLookUpsByPortName)
{
    dir("usb2");
    device("usb2/2-4", Libusb0Id, 7, 2);
    EXPECT_EQ(registry->deviceIdOf("USB-2-4"), Libusb0Id);
    EXPECT_EQ(registry->deviceIdOf("USBX-2-4"), Libusb0Id);
    EXPECT_EQ(registry->deviceIdOf("USB-2-4:1.0"), Libusb0Id);
    EXPECT_EQ(registry->deviceIdOf("USB-2-5"), 0xFFFFFFFFu);
    EXPECT_EQ(registry->deviceIdOf("USB-2"), 0xFFFFFFFFu);
    EXPECT_EQ(registry->deviceIdOf("COM1"), 0xFFFFFFFFu);

    UsbLocation wanted;
    ParseUsbPortName("USB-2-4", wanted);
    EXPECT_TRUE(registry->isPresent(wanted));
    wanted.id = Libusb1Id;
    EXPECT_FALSE(registry->isPresent(wanted));

    EXPECT_TRUE(registry->isLibusb0Id(Libusb0Id));
    EXPECT_FALSE(registry->isLibusb0Id(Libusb1Id));
    EXPECT_TRUE(registry->isLibusb1Id(Libusb1Id));
    EXPECT_FALSE(registry->isLibusb1Id(OtherId));
}

TEST_F(UsbDeviceTree, HidesExcludedNames)
{
    dir("usb1");
    device("usb1/1-1", Libusb0Id, 2);
    device("usb1/1-2", Libusb0Id, 3);
    const QList<UsbLocation> present = registry->presentDevices({"1-1"});
    ASSERT_EQ(present.size(), 1);
    EXPECT_EQ(present[0].name, "1-2");
}

TEST_F(UsbDeviceTree, RefusesDevicesDeeperThanTheLimit)
{
    // Nested hubs down to 130 ports; the names only need to end in the port number.
    QString path = "usb1";
    for (int depth = 1; depth <= 130; ++depth) {
        path += QString("/1-%1").arg(depth);
        device(path, depth == 128 || depth == 130 ? Libusb1Id : 0x05E30608, depth + 1);
    }
    const QList<UsbLocation> present = registry->presentDevices({});
    ASSERT_EQ(present.size(), 1); // the device at depth 128, not the one at 130
    EXPECT_EQ(present[0].ports.size(), 128u);
    EXPECT_EQ(present[0].ports.back(), 128);
}

TEST_F(UsbDeviceTree, ToleratesADeviceThatVanishedDuringTheWalk)
{
    dir("usb1");
    // Gone between the listing and the read of its attributes: the directory is
    // still there, its files are not, and what hung below it goes with it.
    dir("usb1/1-1");
    device("usb1/1-1/1-1.1", Libusb1Id, 3);
    device("usb1/1-2", Libusb1Id, 4);
    EXPECT_EQ(scan(), QStringList{"USB-1-2"});
}

// A thread that runs `step` again and again until it is destroyed, however the
// test that made it ends.
class Repeater {
public:
    explicit Repeater(std::function<void()> step)
        : thread_([this, step = std::move(step)] {
              while (!stop_)
                  step();
          })
    {
    }
    ~Repeater()
    {
        stop_ = true;
        thread_.join();
    }
    Repeater(const Repeater&) = delete;
    Repeater& operator=(const Repeater&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(UsbDeviceTree, KeepsTheOtherDevicesWhileAHubComesAndGoesUnderTheWalk)
{
    dir("usb1");
    device("usb1/1-2", Libusb1Id, 2);
    // A hub with a module below it, unplugged and plugged again all the time.
    const QString hub = root.filePath("usb1/1-1");
    const Repeater unplugger([hub] {
        QDir().mkpath(hub + "/1-1.4");
        for (const QString& d : {hub, hub + "/1-1.4"})
            for (const char* name : {"idVendor", "idProduct", "busnum", "devnum"}) {
                QFile f(d + "/" + name);
                if (f.open(QIODevice::WriteOnly))
                    f.write(QByteArray(name) == "idProduct" ? "0904\n" : QByteArray(name) == "idVendor" ? "1e04\n" : "3\n");
            }
        QDir(hub).removeRecursively();
    });
    for (int walk = 0; walk < 200; ++walk) {
        const QStringList names = scan();
        ASSERT_TRUE(names.contains("USB-1-2")) << names.join(' ').toStdString();
        for (const QString& name : names)
            ASSERT_TRUE(name == "USB-1-2" || name == "USB-1-1" || name == "USB-1-1.4") << name.toStdString();
    }
}

TEST_F(UsbDeviceTree, IsEmptyWithoutControllersOrTree)
{
    EXPECT_TRUE(scan().isEmpty());
    const vtest::ScopedEnv missing("VOSSEL_USB_SYSFS", root.filePath("missing").toLocal8Bit());
    EXPECT_TRUE(scan().isEmpty());
}

} // namespace
