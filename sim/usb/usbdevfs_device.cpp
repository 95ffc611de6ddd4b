/*
 * Emulates one module's USB device behind a umockdev ioctl handler. umockdev's thread calls
 * handleIoctl, handleRead and forget through the signal callbacks below. A bulk OUT URB is copied
 * into toChip_ at once, and read() drains that queue for the chip. The chip's write() fills
 * toHost_, and fillIn() hands those bytes to waiting IN URBs. A reap waits in reaps_ until
 * answerReaps(), which runs after every change and on the reaper thread at deadlines, finds a done
 * URB, a gone device or an expired wait. enumerate() and leave() add and remove the device in the
 * test bed, and mutex_ guards all of this shared state.
 */
#include "sim/usb/usbdevfs_device.h"

#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include "sim/usb/usb_bus.h"
#include "sim/usb/usb_descriptors.h"
#include "sim/usb/usbdevfs_testbed.h"

namespace vsim {

namespace {
// The only two endpoints submit() accepts: bit 0x80 marks 0x81 as IN and 0x01 as OUT.
constexpr unsigned char ENDPOINT_OUT = 0x01;
constexpr unsigned char ENDPOINT_IN = 0x81;
// SETCONFIGURATION succeeds only for this value, and CLAIMINTERFACE only for interface 0.
constexpr unsigned int ONLY_CONFIGURATION = 1;
constexpr unsigned int ONLY_INTERFACE = 0;
// descriptors_ begins with the device descriptor, and the configuration follows at this offset, so
// control() splits the bytes here.
constexpr std::size_t DEVICE_DESCRIPTOR_BYTES = 18;
constexpr std::uint8_t GET_DESCRIPTOR = 6;
// A reap that finds nothing done waits this long for a completion before it says
// EAGAIN: libusb polls the node for completions, and umockdev's socket is always
// writable, so an answer at once would make every wait a busy loop.
constexpr auto REAP_WAIT = std::chrono::milliseconds(5);

void answer(UMockdevIoctlClient* client, long result, int error = 0)
{
    umockdev_ioctl_client_complete(client, result, error);
}

// The argument's pointee, `size` bytes, as a local copy synced back at completion.
UMockdevIoctlData* resolveArg(UMockdevIoctlClient* client, std::size_t size)
{
    return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
}

// Reads an unsigned int argument; on false `value` keeps what the caller put in it.
bool readWord(UMockdevIoctlClient* client, unsigned int& value)
{
    UMockdevIoctlData* data = resolveArg(client, sizeof value);
    if (!data)
        return false;
    std::memcpy(&value, data->data, sizeof value);
    g_object_unref(data);
    return true;
}
} // namespace

// One per enumeration. The handler's signals carry this pointer, and devnum lets live() tell
// clients of an older enumeration from the present one.
struct UsbdevfsDevice::Node {
    UsbdevfsDevice* device;
    int devnum;
    std::string path; // /dev/bus/usb/001/NNN
    UMockdevIoctlBase* handler = nullptr;
};

// One submitted URB with local copies of its struct and buffer.
struct UsbdevfsDevice::Urb {
    // Takes over one reference to each data object, and the destructor drops them; copying is
    // deleted so that only one list entry owns them.
    Urb(UMockdevIoctlClient* c, UMockdevIoctlData* u, UMockdevIoctlData* b) : client(c), urb(u), buffer(b) {}
    ~Urb()
    {
        g_object_unref(urb);
        if (buffer)
            g_object_unref(buffer);
    }
    Urb(const Urb&) = delete;
    Urb& operator=(const Urb&) = delete;

    usbdevfs_urb& fields() const { return *reinterpret_cast<usbdevfs_urb*>(urb->data); }
    bool in() const { return fields().endpoint & 0x80; }
    // Writes into the local copy of the client's struct, so the status and length reach the client
    // along with the reap.
    void finish(int status, int length)
    {
        fields().status = status;
        fields().actual_length = length;
        done = true;
    }

    UMockdevIoctlClient* const client;
    UMockdevIoctlData* const urb;
    UMockdevIoctlData* const buffer; // null for an empty buffer
    // Set once the transfer has ended; answerReaps only hands out done URBs and then moves them to
    // reaped_.
    bool done = false;
};

// A reap that waits for a completion; the client stays blocked in its ioctl meanwhile.
struct UsbdevfsDevice::Reap {
    UMockdevIoctlClient* client;
    int devnum;
    std::optional<std::chrono::steady_clock::time_point> deadline; // none: a blocking reap
};

namespace {
// TRUE tells umockdev the request is taken; the answer may come later, as with a blocking reap.
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node)
{
    auto* n = static_cast<UsbdevfsDevice::Node*>(node);
    n->device->handleIoctl(*n, client);
    return TRUE;
}

gboolean onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node)
{
    static_cast<UsbdevfsDevice::Node*>(node)->device->handleRead(client);
    return TRUE;
}

// The client closed the node: all its URBs, reaps, claim and read offset go.
void onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node)
{
    static_cast<UsbdevfsDevice::Node*>(node)->device->forget(client);
}
} // namespace

// enumerate comes last, so the handler is attached and the device listed before plug() returns the
// link.
UsbdevfsDevice::UsbdevfsDevice(UsbdevfsTestbed& testbed, std::vector<std::uint8_t> ports, std::uint32_t id)
    : UsbDeviceLink(std::move(ports)), testbed_(testbed), id_(id), descriptors_(MonitorDescriptors(id))
{
    reaper_ = std::thread([this] { reaperLoop(); });
    testbed_.add(this);
    enumerate();
}

// Order matters: after remove() device() stops finding it, and stop() keeps enumerate from running
// again. close() and leave() answer every reap, which lets reaperLoop end before join. The nodes
// are detached only after that.
UsbdevfsDevice::~UsbdevfsDevice()
{
    testbed_.remove(this);
    reenumeration_.stop();
    close();
    leave();
    reaper_.join();
    for (const std::unique_ptr<Node>& node : nodes_) {
        g_signal_handlers_disconnect_by_data(node->handler, node.get());
        testbed_.detachNode(node->path);
        g_object_unref(node->handler);
    }
}

// A client of an earlier enumeration carries an older devnum, so its requests get ENODEV.
bool UsbdevfsDevice::live(int devnum) const
{
    return present_ && devnum == devnum_;
}

// The device appears on the bus: a handler for the new node first, so that an
// open right after the add already reaches it.
void UsbdevfsDevice::enumerate()
{
    auto node = std::make_unique<Node>();
    node->device = this;
    node->devnum = testbed_.nextDevnum();
    node->path = UsbdevfsTestbed::nodePath(node->devnum);
    node->handler = umockdev_ioctl_base_new();
    g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(onIoctl), node.get());
    g_signal_connect(node->handler, "handle-read", G_CALLBACK(onRead), node.get());
    g_signal_connect(node->handler, "client-vanished", G_CALLBACK(onVanished), node.get());
    testbed_.attachNode(node->path, node->handler);
    {
        std::lock_guard lock(mutex_);
        devnum_ = node->devnum;
        // With the chip closed or the device pulled, the node is attached but no sysfs entry is
        // added.
        present_ = !closed_ && !pulled_;
        nodes_.push_back(std::move(node));
        if (!present_)
            return;
    }
    // Called without mutex_ held; an empty path (the add failed) makes leave() skip removeDevice.
    const std::string syspath = testbed_.addDevice(ports(), id_, devnum_, descriptors_);
    std::lock_guard lock(mutex_);
    syspath_ = syspath;
}

// The device leaves the bus: the kernel ends every URB in flight with ESHUTDOWN,
// lets them be reaped, and answers everything else with ENODEV.
void UsbdevfsDevice::leave()
{
    // The state changes under mutex_, and the test bed is touched after it is released; swapping
    // syspath_ out lets a later leave() see nothing to remove.
    std::string syspath;
    {
        std::lock_guard lock(mutex_);
        if (!present_)
            return;
        present_ = false;
        // Dropping the claim makes the next claim after re-enumeration start a new session with
        // empty pipes.
        claimant_ = nullptr;
        endTransfersInFlight();
        answerReaps();
        syspath.swap(syspath_);
    }
    reapsChanged_.notify_all();
    if (!syspath.empty())
        testbed_.removeDevice(syspath);
}

// pulled_ is set first, so an enumerate that still runs keeps present_ false.
void UsbdevfsDevice::unplug()
{
    {
        std::lock_guard lock(mutex_);
        pulled_ = true;
    }
    reenumeration_.stop();
    leave();
}

// Waiting IN URBs end with -EPIPE at once and are reaped; only CLEAR_HALT clears the stall.
void UsbdevfsDevice::stallIn()
{
    std::lock_guard lock(mutex_);
    inStalled_ = true;
    fillIn();
    answerReaps();
}

void UsbdevfsDevice::shortenNextOut(int bytes)
{
    std::lock_guard lock(mutex_);
    // -1 means no shortening; the next OUT submit uses the value once and resets it.
    shortOut_ = bytes;
}

void UsbdevfsDevice::truncateNextIn(int bytes)
{
    std::lock_guard lock(mutex_);
    truncateIn_ = bytes;
}

void UsbdevfsDevice::restart(int disappearMs, int reappearMs)
{
    reenumeration_.schedule(disappearMs, reappearMs);
}

// Each unfinished URB keeps the length it had moved and gets -ESHUTDOWN, so it can still be
// reaped.
void UsbdevfsDevice::endTransfersInFlight()
{
    for (Urb& u : urbs_) {
        if (!u.done)
            u.finish(-ESHUTDOWN, u.fields().actual_length);
    }
}

void UsbdevfsDevice::handleIoctl(const Node& node, UMockdevIoctlClient* client)
{
    std::lock_guard lock(mutex_);
    // A client that asks again has received its earlier reaped URB, so those are released now.
    reaped_.remove_if([&](const Urb& u) { return u.client == client; });
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // Reaps come before the live check, so URBs that ended on a disconnect can still be reaped,
    // matching the REAP_AFTER_DISCONNECT capability.
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY)
        return reap(node, client, request == USBDEVFS_REAPURB);
    if (!live(node.devnum))
        return answer(client, -1, ENODEV);
    unsigned int value = 0;
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = resolveArg(client, sizeof(std::uint32_t));
        const std::uint32_t bits = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        std::memcpy(caps->data, &bits, sizeof bits);
        answer(client, 0);
        g_object_unref(caps);
        return;
    }
    case USBDEVFS_SETCONFIGURATION:
        // value 1 gives 0. Value 2 gives -1 with EINVAL, and a failed read leaves value 0, which
        // also gives EINVAL.
        return answer(client, readWord(client, value) && value == ONLY_CONFIGURATION ? 0 : -1,
                      value == ONLY_CONFIGURATION ? 0 : EINVAL);
    case USBDEVFS_CLAIMINTERFACE:
        return claim(client);
    case USBDEVFS_RELEASEINTERFACE:
        // A release by a client that holds no claim still answers 0 and changes nothing.
        if (claimant_ == client)
            claimant_ = nullptr;
        return answer(client, 0);
    case USBDEVFS_CLEAR_HALT:
        // Clears the IN stall whatever endpoint the request names.
        inStalled_ = false;
        return answer(client, 0);
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        return answer(client, 0);
    case USBDEVFS_SUBMITURB:
        return submit(client);
    case USBDEVFS_DISCARDURB:
        return discard(client);
    case USBDEVFS_CONTROL:
        return control(client);
    default:
        return answer(client, -1, ENOTTY);
    }
}

// A second claim by the claimant succeeds without a new session. A new claimant counts a session
// and empties both pipes, so no bytes of an earlier host remain.
void UsbdevfsDevice::claim(UMockdevIoctlClient* client)
{
    unsigned int value = 0;
    if (!readWord(client, value) || value != ONLY_INTERFACE)
        return answer(client, -1, EINVAL);
    if (claimant_ && claimant_ != client)
        return answer(client, -1, EBUSY);
    if (!claimant_) {
        claimant_ = client;
        ++sessions_;
        toChip_.clear();
        toHost_.clear();
    }
    answer(client, 0);
}

// An OUT URB completes at once into toChip_, while an IN URB waits for fillIn. The ioctl answers 0
// before completion, and the result reaches the client through a reap.
void UsbdevfsDevice::submit(UMockdevIoctlClient* client)
{
    UMockdevIoctlData* urb = resolveArg(client, sizeof(usbdevfs_urb));
    if (!urb)
        return answer(client, -1, EFAULT);
    const usbdevfs_urb fields = *reinterpret_cast<usbdevfs_urb*>(urb->data);
    const bool bulkPipe = fields.endpoint == ENDPOINT_OUT || fields.endpoint == ENDPOINT_IN;
    // Only the client holding the interface may submit.
    if (fields.type != USBDEVFS_URB_TYPE_BULK || !bulkPipe || claimant_ != client || fields.buffer_length < 0) {
        g_object_unref(urb);
        return answer(client, -1, EINVAL);
    }
    // Resolves the buffer the struct's buffer field points to, buffer_length bytes long.
    UMockdevIoctlData* buffer =
        fields.buffer_length > 0
            ? umockdev_ioctl_data_resolve(urb, offsetof(usbdevfs_urb, buffer), std::size_t(fields.buffer_length), nullptr)
            : nullptr;
    Urb& u = urbs_.emplace_back(client, urb, buffer);
    if (!u.in()) {
        // With a 64-byte buffer and shortOut_ 10, 10 bytes move and actual_length is 10. With
        // shortOut_ -1 all 64 move.
        const int moved = shortOut_ >= 0 ? std::min(shortOut_, fields.buffer_length) : fields.buffer_length;
        shortOut_ = -1;
        if (moved > 0)
            toChip_.insert(toChip_.end(), buffer->data, buffer->data + moved);
        u.finish(0, moved);
        toChipChanged_.notify_all();
    }
    answer(client, 0);
    fillIn();
    answerReaps();
}

// A blocking reap has no deadline. A non-blocking one waits REAP_WAIT when a URB of its client is
// in flight, or else gets a deadline of now, so answerReaps says EAGAIN at once unless a done URB
// is there.
void UsbdevfsDevice::reap(const Node& node, UMockdevIoctlClient* client, bool wait)
{
    // Held until answered: umockdev lets go of a client whose request it has handed over.
    g_object_ref(client);
    // Nothing in flight: nothing to wait for.
    const bool inFlight =
        std::any_of(urbs_.begin(), urbs_.end(), [&](const Urb& u) { return u.client == client && !u.done; });
    const auto now = std::chrono::steady_clock::now();
    reaps_.push_back({client, node.devnum, wait ? std::nullopt : std::optional(inFlight ? now + REAP_WAIT : now)});
    answerReaps();
    reapsChanged_.notify_all();
}

// The argument is the URB's address in the client, compared with the client address of each
// resolved struct.
void UsbdevfsDevice::discard(UMockdevIoctlClient* client)
{
    std::uintptr_t address = 0;
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // Copies at most a pointer's size, bounded by the argument's length.
    std::memcpy(&address, arg->data, std::min(sizeof address, std::size_t(arg->data_len)));
    const auto found = std::find_if(urbs_.begin(), urbs_.end(), [&](const Urb& u) {
        return u.client == client && u.urb->client_addr == address && !u.done;
    });
    if (found == urbs_.end())
        return answer(client, -1, EINVAL);
    // Only an unfinished URB can be discarded; it ends with -ENOENT and is reaped like any other.
    found->finish(-ENOENT, found->fields().actual_length);
    answer(client, 0);
    answerReaps();
}

// Standard descriptor requests, as libusb-0.1 asks for the configuration.
void UsbdevfsDevice::control(UMockdevIoctlClient* client)
{
    UMockdevIoctlData* transfer = resolveArg(client, sizeof(usbdevfs_ctrltransfer));
    if (!transfer)
        return answer(client, -1, EFAULT);
    const usbdevfs_ctrltransfer fields = *reinterpret_cast<usbdevfs_ctrltransfer*>(transfer->data);
    // Anything but an IN GET_DESCRIPTOR with a length succeeds with 0 bytes.
    if (!(fields.bRequestType & 0x80) || fields.bRequest != GET_DESCRIPTOR || fields.wLength == 0) {
        g_object_unref(transfer);
        return answer(client, 0);
    }
    // The descriptor type sits in the upper byte of wValue: 1 gives the device descriptor, 2 the
    // configuration that follows it.
    const std::uint8_t type = fields.wValue >> 8;
    std::vector<std::uint8_t> reply;
    if (type == 1)
        reply.assign(descriptors_.begin(), descriptors_.begin() + DEVICE_DESCRIPTOR_BYTES);
    else if (type == 2)
        reply.assign(descriptors_.begin() + DEVICE_DESCRIPTOR_BYTES, descriptors_.end());
    if (reply.empty()) {
        g_object_unref(transfer);
        return answer(client, -1, EPIPE); // what a device does with a request it does not know
    }
    // A request for 9 bytes of the configuration gets its first 9 bytes, and a longer request gets
    // the whole reply.
    const std::size_t size = std::min<std::size_t>(fields.wLength, reply.size());
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(transfer, offsetof(usbdevfs_ctrltransfer, data), fields.wLength, nullptr);
    if (data)
        std::memcpy(data->data, reply.data(), size);
    answer(client, data ? long(size) : -1, data ? 0 : EFAULT);
    if (data)
        g_object_unref(data);
    g_object_unref(transfer);
}

// Reading the node gives the descriptors, as usbdevfs does.
void UsbdevfsDevice::handleRead(UMockdevIoctlClient* client)
{
    std::lock_guard lock(mutex_);
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    std::size_t& offset = readOffsets_[client];
    const std::size_t size = std::min(std::size_t(buffer->data_len), descriptors_.size() - std::min(offset, descriptors_.size()));
    std::memcpy(buffer->data, descriptors_.data() + offset, size);
    offset += size;
    answer(client, long(size));
}

void UsbdevfsDevice::forget(UMockdevIoctlClient* client)
{
    std::lock_guard lock(mutex_);
    if (claimant_ == client)
        claimant_ = nullptr;
    urbs_.remove_if([&](const Urb& u) { return u.client == client; });
    reaped_.remove_if([&](const Urb& u) { return u.client == client; });
    for (auto r = reaps_.begin(); r != reaps_.end();) {
        if (r->client != client) {
            ++r;
            continue;
        }
        g_object_unref(r->client);
        r = reaps_.erase(r);
    }
    readOffsets_.erase(client);
}

// Hands waiting IN transfers what the chip sent, or ends them stalled.
void UsbdevfsDevice::fillIn()
{
    for (Urb& u : urbs_) {
        if (u.done || !u.in())
            continue;
        if (inStalled_) {
            u.finish(-EPIPE, 0);
            continue;
        }
        if (toHost_.empty())
            break;
        std::size_t size = std::min<std::size_t>(std::size_t(u.fields().buffer_length), toHost_.size());
        std::copy_n(toHost_.begin(), size, u.buffer->data);
        // With a 64-byte buffer, 40 queued bytes and truncateIn_ 10, all 40 are copied but the URB
        // ends with 10. The queue is emptied, so the erase below removes nothing.
        if (truncateIn_ >= 0) {
            size = std::min(size, std::size_t(truncateIn_));
            toHost_.clear(); // the rest of what the chip sent is lost
            truncateIn_ = -1;
        }
        toHost_.erase(toHost_.begin(), toHost_.begin() + std::ptrdiff_t(std::min(size, toHost_.size())));
        u.finish(0, int(size));
    }
}

// Answers the waiting reaps that can be answered: a done URB of the client, the
// device gone, or the wait over.
void UsbdevfsDevice::answerReaps()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto r = reaps_.begin(); r != reaps_.end();) {
        const auto done = std::find_if(urbs_.begin(), urbs_.end(),
                                       [&](const Urb& u) { return u.client == r->client && u.done; });
        if (done != urbs_.end()) {
            // Sets the client's pointer argument to the address of its own URB struct.
            UMockdevIoctlData* target = resolveArg(r->client, sizeof(void*));
            umockdev_ioctl_data_set_ptr(target, 0, done->urb);
            answer(r->client, 0);
            g_object_unref(target);
            reaped_.splice(reaped_.end(), urbs_, done);
        } else if (!live(r->devnum)) {
            answer(r->client, -1, ENODEV);
        } else if (r->deadline && *r->deadline <= now) {
            answer(r->client, -1, EAGAIN);
        } else {
            ++r;
            continue;
        }
        g_object_unref(r->client);
        r = reaps_.erase(r);
    }
}

// Sleeps until the earliest deadline or a notification, then answers what is due; mutex_ is held
// except while waiting.
void UsbdevfsDevice::reaperLoop()
{
    std::unique_lock lock(mutex_);
    // Once the chip's side is closed and the device gone, every reap has its answer.
    while (!closed_ || present_ || !reaps_.empty()) {
        std::optional<std::chrono::steady_clock::time_point> next;
        for (const Reap& r : reaps_) {
            if (r.deadline && (!next || *r.deadline < *next))
                next = r.deadline;
        }
        if (next)
            reapsChanged_.wait_until(lock, *next);
        else
            reapsChanged_.wait(lock);
        answerReaps();
    }
}

// A negative timeout waits without limit. A timeout returns 0, and once closed it returns -1 even
// with bytes queued.
int UsbdevfsDevice::read(unsigned char* buffer, std::size_t max, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return closed_ || !toChip_.empty(); };
    if (timeoutMs < 0)
        toChipChanged_.wait(lock, ready);
    else
        toChipChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    if (closed_)
        return -1;
    const std::size_t size = std::min(max, toChip_.size());
    std::copy_n(toChip_.begin(), size, buffer);
    toChip_.erase(toChip_.begin(), toChip_.begin() + std::ptrdiff_t(size));
    return int(size);
}

// Returns false only when closed; bytes with no claimant or no device are dropped yet reported as
// written.
bool UsbdevfsDevice::write(const unsigned char* data, std::size_t size)
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    if (present_ && claimant_) {
        toHost_.insert(toHost_.end(), data, data + size);
        fillIn();
        answerReaps();
    }
    return true;
}

// Wakes a blocked read() and lets reaperLoop recheck its end condition.
void UsbdevfsDevice::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    toChipChanged_.notify_all();
    reapsChanged_.notify_all();
}

bool UsbdevfsDevice::isOpen() const
{
    std::lock_guard lock(mutex_);
    return !closed_;
}

std::uint64_t UsbdevfsDevice::session() const
{
    std::lock_guard lock(mutex_);
    return sessions_;
}

} // namespace vsim
