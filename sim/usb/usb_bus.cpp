/*
 * Serves the simulated bus over a Unix stream socket. One server thread accepts connections one at
 * a time and reads a single command line from each. LIST answers with one DEV line per hub and per
 * present device, then END. OPEN picks a device by bus and device number, then takes CONFIG and
 * CLAIM lines until a claim hands the connection to the device's transport. The mutex guards the
 * device and hub lists during both; destruction wakes the server through an eventfd, joins it and
 * removes the socket file.
 */
#include "sim/usb/usb_bus.h"

#include "link/socket_lines.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vsim {

namespace {
constexpr int COMMAND_TIMEOUT_MS = 2000; // a host that says nothing is dropped
constexpr int ROOT_BUS = 1;
constexpr int ONLY_CONFIGURATION = 1;
constexpr int ONLY_INTERFACE = 0;

bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

void reply(int socket, const std::string& text)
{
    const std::string line = text + "\n";
    SocketSendAll(socket, line.data(), line.size()); // a host that went away finds out itself
}

// One command line; false when the host closed or said nothing in time.
bool readLine(int socket, std::string& line)
{
    return SocketReadLine(socket, line, COMMAND_TIMEOUT_MS, 128);
}

std::string joinPorts(const std::vector<std::uint8_t>& ports, char separator)
{
    std::string text;
    for (std::size_t i = 0; i < ports.size(); ++i)
        text += (i ? std::string(1, separator) : std::string()) + std::to_string(ports[i]);
    // An empty port list gives "-", so a name always has a port part: ports {} give 1--, ports {1,
    // 3} give 1-1.3.
    return text.empty() ? "-" : text;
}
} // namespace

std::string UsbDeviceName(const std::vector<std::uint8_t>& ports)
{
    return std::to_string(ROOT_BUS) + "-" + joinPorts(ports, '.');
}

std::string UsbPortName(const std::vector<std::uint8_t>& ports)
{
    return "USB-" + UsbDeviceName(ports);
}

std::unique_ptr<UsbBus> UsbBus::create(const std::string& socketPath, std::string* error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        return fail(error, "USB bus socket path empty or too long: " + socketPath), nullptr;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    struct stat st{};
    // lstat, not stat, so a symlink at the path is judged as itself and refused instead of being
    // followed.
    if (::lstat(socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return fail(error, socketPath + " exists and is not a socket"), nullptr;
        ::unlink(socketPath.c_str()); // left behind by a simulator that did not end cleanly
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        const std::string why = std::strerror(errno);
        if (listener >= 0)
            ::close(listener);
        return fail(error, "cannot listen on " + socketPath + ": " + why), nullptr;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return std::unique_ptr<UsbBus>(new UsbBus(listener, wake, socketPath));
}

UsbBus::UsbBus(int listener, int wake, std::string path) : listener_(listener), wake_(wake), path_(std::move(path))
{
    server_ = std::thread([this] { serve(); });
}

UsbBus::~UsbBus()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    server_.join();
    ::close(listener_);
    ::close(wake_);
    ::unlink(path_.c_str());
}

void UsbBus::addHub(std::vector<std::uint8_t> ports)
{
    std::lock_guard lock(mutex_);
    constexpr std::uint32_t GENERIC_HUB_ID = 0x05E30608;
    hubs_.push_back({UsbDeviceName(ports), ports, GENERIC_HUB_ID, nextDevnum()});
}

std::unique_ptr<UsbDeviceLink> UsbBus::plug(const std::vector<std::uint8_t>& ports, std::uint32_t id)
{
    return std::make_unique<UsbDeviceTransport>(*this, ports, id);
}

int UsbBus::nextDevnum()
{
    // Wraps like the kernel's 7-bit device addresses, past the root hub's 1.
    return devnums_.fetch_add(1) % 126 + 2;
}

void UsbBus::add(UsbDeviceTransport* device)
{
    std::lock_guard lock(mutex_);
    devices_.push_back(device);
}

void UsbBus::remove(UsbDeviceTransport* device)
{
    std::lock_guard lock(mutex_);
    std::erase(devices_, device);
}

void UsbBus::serve()
{
    for (;;) {
        pollfd fds[2] = {{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Any event on the eventfd ends the thread, and it is checked before accepting, so no
        // pending connection is served during destruction.
        if (fds[0].revents)
            return;
        if (!(fds[1].revents & POLLIN))
            continue;
        // Each connection is handled to completion on this thread, so a host that stalls mid-open
        // holds up every other host until its line read times out.
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket >= 0)
            handle(socket);
    }
}

// Serves one host connection: a listing, or an open that may end in a claim.
// A claimed connection belongs to the device from then on.
void UsbBus::handle(int socket)
{
    std::string line;
    int busnum = 0, devnum = 0;
    if (readLine(socket, line)) {
        // LIST and OPEN are the only first commands. Anything else, or silence past the timeout,
        // closes the connection without a reply.
        if (line == "LIST") {
            reply(socket, listing() + "END");
        } else if (std::sscanf(line.c_str(), "OPEN %d %d", &busnum, &devnum) == 2) {
            // When open returns true, the socket belongs to the device's session and must not be
            // closed here.
            if (busnum == ROOT_BUS && open(socket, devnum))
                return;
            if (busnum != ROOT_BUS)
                reply(socket, "ERR No such device (it may have been disconnected)");
        }
    }
    ::close(socket);
}

std::string UsbBus::listing()
{
    std::lock_guard lock(mutex_);
    // Hubs are listed first, in the order they were added, then devices in registration order.
    // Devices that are off the bus give no entry and are left out.
    std::vector<UsbBusEntry> entries = hubs_;
    for (const UsbDeviceTransport* device : devices_) {
        if (const auto e = device->entry())
            entries.push_back(*e);
    }
    std::ostringstream out;
    for (const UsbBusEntry& e : entries) {
        char id[9];
        std::snprintf(id, sizeof id, "%08x", e.id);
        // For a device at ports {2} with id 0x1E040904 and number 5, this writes DEV 1-2 1 2
        // 1e040904 1 5.
        out << "DEV " << e.name << " " << ROOT_BUS << " " << joinPorts(e.ports, '.') << " " << id << " " << ROOT_BUS
            << " " << e.devnum << "\n";
    }
    return out.str();
}

bool UsbBus::open(int socket, int devnum)
{
    UsbDeviceTransport* device = nullptr;
    {
        std::lock_guard lock(mutex_);
        for (UsbDeviceTransport* d : devices_) {
            // Only present devices have an entry, so a device that left the bus, or came back
            // renumbered, is not found under its old number.
            if (const auto e = d->entry(); e && e->devnum == devnum)
                device = d;
        }
        if (!device) {
            reply(socket, "ERR No such device (it may have been disconnected)");
            return false;
        }
        reply(socket, "OK");
        // The host chooses the configuration and claims the interface; the device
        // is only reached under the lock, so it cannot be unplugged meanwhile.
        std::string line;
        int value = -1;
        // The bus mutex stays held for the whole exchange. Listings, other opens, and a device's
        // add or remove wait until this host claims, errs out or stays silent past the timeout.
        while (readLine(socket, line)) {
            if (std::sscanf(line.c_str(), "CONFIG %d", &value) == 1) {
                reply(socket, value == ONLY_CONFIGURATION ? "OK" : "ERR Entity not found");
            } else if (std::sscanf(line.c_str(), "CLAIM %d", &value) == 1) {
                if (value != ONLY_INTERFACE) {
                    reply(socket, "ERR Entity not found");
                } else if (device->claimed()) {
                    reply(socket, "ERR Resource busy");
                } else {
                    reply(socket, "OK");
                    // On refusal the socket stays with the caller, and handle closes it.
                    if (device->attach(devnum, socket))
                        return true;
                    return false;
                }
            } else {
                reply(socket, "ERR Invalid parameter");
            }
        }
    }
    return false;
}

} // namespace vsim
