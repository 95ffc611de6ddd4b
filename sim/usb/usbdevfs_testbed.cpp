/*
 * Builds bus 1 in a umockdev test bed. create() needs the preload library, which
 * RunUnderUmockdevPreload arranges by running the program again. It then adds a root hub, and
 * addHub places further hubs. Each UsbdevfsDevice asks for device numbers, attaches its node
 * handler and adds or removes its sysfs record through the calls below. mutex_ serialises every
 * change to the test bed and the device list.
 */
#include "sim/usb/usbdevfs_testbed.h"

#include <umockdev.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <link.h>
#include <sstream>
#include <unistd.h>

#include "sim/usb/usb_bus.h"
#include "sim/usb/usb_descriptors.h"
#include "sim/usb/usbdevfs_device.h"

namespace vsim {

namespace {
constexpr const char* PRELOAD_LIBRARY = "libumockdev-preload.so.0";
constexpr const char* CONTROLLER = "/devices/pci0000:00/0000:00:14.0/usb1";
// The root hub's id, used by addHub for an empty port list; any other place gets HUB_ID.
constexpr std::uint32_t ROOT_HUB_ID = 0x1D6B0002;
constexpr std::uint32_t HUB_ID = 0x05E30608;

// {0x12, 0x01} gives "1201".
std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

// The sysfs path below /sys: the controller's root hub, then one directory per hub port.
std::string devicePath(const std::vector<std::uint8_t>& ports)
{
    std::string path = CONTROLLER;
    for (std::size_t depth = 1; depth <= ports.size(); ++depth)
        path += "/" + UsbDeviceName(std::vector<std::uint8_t>(ports.begin(), ports.begin() + std::ptrdiff_t(depth)));
    return path;
}

// A device as a udev database record, with the attributes that libusb and our sysfs walk read.
std::string record(const std::vector<std::uint8_t>& ports, std::uint32_t id, int devnum,
                   const std::vector<std::uint8_t>& descriptors)
{
    char node[32], ids[64];
    // devnum 5 gives "bus/usb/001/005", and node + 12 skips "bus/usb/001/" to give DEVNUM=005.
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", devnum);
    std::snprintf(ids, sizeof ids, "A: idVendor=%04x\nA: idProduct=%04x\n", id >> 16, id & 0xFFFF);
    std::ostringstream r;
    r << "P: " << devicePath(ports) << "\nN: " << node << "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
      << "E: BUSNUM=001\nE: DEVNUM=" << (node + 12) << "\nE: DEVNAME=/dev/" << node << "\n"
      << "A: busnum=1\nA: devnum=" << devnum << "\nA: bConfigurationValue=1\nA: speed=12\n"
      << ids << "H: descriptors=" << hex(descriptors) << "\n";
    return r.str();
}

// Checks only that the name appears somewhere in LD_PRELOAD.
bool preloaded()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

// The address sanitizer's runtime among the loaded libraries; empty without one.
std::string sanitizerRuntime()
{
    std::string found;
    // Returning 0 keeps the walk going over every loaded object; a later match replaces an earlier
    // one.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            const char* name = info->dlpi_name;
            if (name && (std::strstr(name, "/libasan.so") || std::strstr(name, "libclang_rt.asan")))
                *static_cast<std::string*>(out) = name;
            return 0;
        },
        &found);
    return found;
}

std::vector<std::string> commandLine()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t start = 0; start < all.size();) {
        // Splits on NUL bytes: "a\0b\0" gives {"a", "b"}, and a last argument without a NUL still
        // counts.
        const std::size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    return args;
}
} // namespace

bool RunUnderUmockdevPreload()
{
    if (preloaded())
        return true;
    std::string preload = PRELOAD_LIBRARY;
    // With LD_PRELOAD "libx.so" and a sanitizer, this gives the sanitizer runtime, then the
    // preload library, then libx.so.
    if (const std::string runtime = sanitizerRuntime(); !runtime.empty())
        preload = runtime + ":" + preload;
    if (const char* previous = std::getenv("LD_PRELOAD"); previous && *previous)
        preload += std::string(":") + previous;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    std::vector<std::string> args = commandLine();
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // execv returns only on failure, so reaching the message below means the new start failed.
    execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "cannot run again under %s: %s\n", PRELOAD_LIBRARY, std::strerror(errno));
    return false;
}

std::unique_ptr<UsbdevfsTestbed> UsbdevfsTestbed::create(std::string* error)
{
    if (!preloaded()) {
        if (error)
            *error = std::string("umockdev's preload library ") + PRELOAD_LIBRARY + " is not loaded";
        return nullptr;
    }
    auto testbed = std::unique_ptr<UsbdevfsTestbed>(new UsbdevfsTestbed(umockdev_testbed_new()));
    // The root hub, with an empty port list, takes the first device number.
    testbed->addHub({});
    return testbed;
}

UsbdevfsTestbed::UsbdevfsTestbed(UMockdevTestbed* testbed) : testbed_(testbed) {}

UsbdevfsTestbed::~UsbdevfsTestbed()
{
    g_object_unref(testbed_);
}

void UsbdevfsTestbed::addHub(const std::vector<std::uint8_t>& ports)
{
    const std::uint32_t id = ports.empty() ? ROOT_HUB_ID : HUB_ID;
    const int devnum = nextDevnum();
    // A hub's node is a plain file: reading it gives the descriptors, as libusb-0.1 reads them.
    std::string text = record(ports, id, devnum, HubDescriptors(id));
    // Points just past "N: "; the insert puts "=" and the descriptor hex at the end of that line,
    // after the node name, so the node holds those bytes.
    const std::size_t node = text.find("\nN: ") + 4;
    text.insert(text.find('\n', node), "=" + hex(HubDescriptors(id)));
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
        std::fprintf(stderr, "umockdev: cannot add a hub: %s\n", error->message);
        g_error_free(error);
    }
}

std::unique_ptr<UsbDeviceLink> UsbdevfsTestbed::plug(const std::vector<std::uint8_t>& ports, std::uint32_t id)
{
    return std::make_unique<UsbdevfsDevice>(*this, ports, id);
}

UsbdevfsDevice* UsbdevfsTestbed::device(const std::vector<std::uint8_t>& ports)
{
    std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(devices_.begin(), devices_.end(), [&](const UsbdevfsDevice* d) { return d->ports() == ports; });
    return found == devices_.end() ? nullptr : *found;
}

std::string UsbdevfsTestbed::nodePath(int devnum)
{
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/001/%03d", devnum);
    return path;
}

int UsbdevfsTestbed::nextDevnum()
{
    std::lock_guard lock(mutex_);
    // Wraps like the kernel's 7-bit device addresses, past the root hub's 1.
    devnums_ = devnums_ % 127 + 1;
    return devnums_;
}

void UsbdevfsTestbed::attachNode(const std::string& path, UMockdevIoctlBase* handler)
{
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, path.c_str(), handler, &error)) {
        std::fprintf(stderr, "umockdev: cannot attach %s: %s\n", path.c_str(), error->message);
        g_error_free(error);
    }
}

void UsbdevfsTestbed::detachNode(const std::string& path)
{
    std::lock_guard lock(mutex_);
    umockdev_testbed_detach_ioctl(testbed_, path.c_str(), nullptr);
}

std::string UsbdevfsTestbed::addDevice(const std::vector<std::uint8_t>& ports, std::uint32_t id, int devnum,
                                       const std::vector<std::uint8_t>& descriptors)
{
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    // Failure is reported on stderr and yields an empty path, which the device takes as nothing to
    // remove later.
    if (!umockdev_testbed_add_from_string(testbed_, record(ports, id, devnum, descriptors).c_str(), &error)) {
        std::fprintf(stderr, "umockdev: cannot add a device: %s\n", error->message);
        g_error_free(error);
        return std::string();
    }
    return "/sys" + devicePath(ports); // the add sent its own event
}

void UsbdevfsTestbed::removeDevice(const std::string& syspath)
{
    std::lock_guard lock(mutex_);
    // The "remove" event goes out while the entry still exists, and only then is the entry
    // removed.
    umockdev_testbed_uevent(testbed_, syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, syspath.c_str());
}

void UsbdevfsTestbed::add(UsbdevfsDevice* device)
{
    std::lock_guard lock(mutex_);
    devices_.push_back(device);
}

void UsbdevfsTestbed::remove(UsbdevfsDevice* device)
{
    std::lock_guard lock(mutex_);
    // Erases every entry equal to this pointer.
    std::erase(devices_, device);
}

} // namespace vsim
