#pragma once
// One simulated module's USB device behind an emulated usbdevfs node: the node
// /dev/bus/usb/001/NNN of a umockdev test bed answers the ioctls that libusb
// sends to a real device (capabilities, configuration, interface claim, URB
// submit, reap and discard, control transfers, reset), and its bulk URBs on
// endpoints 0x01 and 0x81 carry the chip's frames. A chip restart removes the
// device and adds it back under a new device number at the same place.
//
// The node's handler runs on umockdev's own thread; the chip reads and writes on
// its threads; one mutex guards the state they share.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sim/usb/reenumeration.h"
#include "sim/usb/usb_host.h"

typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace vsim {

class UsbdevfsTestbed;

class UsbdevfsDevice : public UsbDeviceLink {
public:
    UsbdevfsDevice(UsbdevfsTestbed& testbed, std::vector<std::uint8_t> ports, std::uint32_t id);
    ~UsbdevfsDevice() override;
    UsbdevfsDevice(const UsbdevfsDevice&) = delete;
    UsbdevfsDevice& operator=(const UsbdevfsDevice&) = delete;

    int read(unsigned char* buffer, std::size_t max, int timeoutMs) override;
    // Bytes sent while no host has claimed the interface are lost.
    bool write(const unsigned char* data, std::size_t size) override;
    void close() override;
    bool isOpen() const override;
    // Counts the interface claims: each starts with a fresh pipe.
    std::uint64_t session() const override;
    void restart(int disappearMs, int reappearMs) override;

    // The device is pulled out: its node goes away for good, and what is in flight
    // ends as the kernel ends it on a disconnect.
    void unplug();
    // The IN endpoint stalls: its transfers end with a broken pipe until the host
    // clears the halt.
    void stallIn();
    // The next OUT transfer moves only `bytes` bytes of its buffer.
    void shortenNextOut(int bytes);
    // The next IN transfer ends short after `bytes` bytes; the rest the chip sent is lost.
    void truncateNextIn(int bytes);

    // The node's handler: for the test bed's callbacks only.
    struct Node;
    void handleIoctl(const Node& node, UMockdevIoctlClient* client);
    void handleRead(UMockdevIoctlClient* client);
    void forget(UMockdevIoctlClient* client);

private:
    struct Urb;
    struct Reap;

    bool live(int devnum) const;
    void submit(UMockdevIoctlClient* client);
    void reap(const Node& node, UMockdevIoctlClient* client, bool wait);
    void discard(UMockdevIoctlClient* client);
    void control(UMockdevIoctlClient* client);
    void claim(UMockdevIoctlClient* client);
    void fillIn();
    void answerReaps();
    void endTransfersInFlight();
    void enumerate();
    void leave();
    void reaperLoop();

    UsbdevfsTestbed& testbed_;
    const std::uint32_t id_;
    const std::vector<std::uint8_t> descriptors_;

    mutable std::mutex mutex_; // guards everything below but the threads
    std::condition_variable toChipChanged_;
    std::condition_variable reapsChanged_;
    std::vector<std::unique_ptr<Node>> nodes_; // every enumeration's node, until the device goes
    std::string syspath_;                      // of the present enumeration
    int devnum_ = 0;
    bool present_ = false;
    bool pulled_ = false;
    bool closed_ = false;
    UMockdevIoctlClient* claimant_ = nullptr;
    std::uint64_t sessions_ = 0;
    std::list<Urb> urbs_;
    // Handed back to their client; kept until it asks again, as the answer may
    // still be on its way to the client.
    std::list<Urb> reaped_;
    std::list<Reap> reaps_;
    std::map<UMockdevIoctlClient*, std::size_t> readOffsets_;
    std::deque<unsigned char> toChip_, toHost_;
    bool inStalled_ = false;
    int shortOut_ = -1;
    int truncateIn_ = -1;

    std::thread reaper_;
    Reenumeration reenumeration_{[this] { leave(); }, [this] { enumerate(); }};
};

} // namespace vsim
