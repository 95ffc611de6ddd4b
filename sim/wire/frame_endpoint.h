#pragma once
// The target's end of a debug-host link: takes raw bytes from a Transport at line
// speed, reassembles request frames with the library's parser, and sends frames
// back, escaped when the host runs XON/XOFF. Wire faults (noise, dropped and flipped
// bytes, unplugging) act here, on the bytes as they cross the line.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sim/faults/fault_rule.h"
#include "sim/wire/line_pacer.h"
#include "sim/wire/transport.h"

namespace vsim {

class FrameEndpoint {
public:
    using FrameHandler = std::function<void(const std::vector<unsigned char>& frame)>;

    // paced: keep both directions to the baud rate (10 bits per byte).
    FrameEndpoint(std::unique_ptr<Transport> transport, int baudRate, bool paced, bool recordWire);
    ~FrameEndpoint();
    FrameEndpoint(const FrameEndpoint&) = delete;
    FrameEndpoint& operator=(const FrameEndpoint&) = delete;

    // Starts the receive and send threads; every complete frame goes to onFrame, on
    // the receive thread, in order. onNewHost (optional) is called on the receive
    // thread when a host connects to a link that hosts connect to (TCP); what the
    // previous host left half sent, and the answers still queued for it, are dropped.
    void start(FrameHandler onFrame, std::function<void()> onNewHost = {});
    // Ends both threads and takes the link away.
    void stop();

    // Queues one whole unescaped frame for the host. Thread-safe; dropped once the link is gone.
    void send(std::vector<unsigned char> frame);
    unsigned char startByte() const;
    std::string hostName() const;

    // Arms faults; byte counts and times run from now. Thread-safe.
    void addFaults(const WireFaults& faults);
    bool unplugged() const { return unplugged_; }

    std::vector<std::uint8_t> received() const;
    std::vector<std::uint8_t> sent() const;
    void clearLogs();

private:
    struct ArmedByteFault {
        std::optional<std::uint64_t> dropAt, flipAt; // absolute byte positions in the direction
        std::uint8_t flipMask = 0x01;
    };

    void receiveLoop();
    template <typename Answer>
    void answerTogether(Answer answer);
    void sendLoop();
    // The delay of the next frame to the host when a late fault is armed, else 0.
    int takeLateDelay();
    // Waits `ms` unless the endpoint stops first; false when it stops.
    bool pause(int ms);
    // Writes at line speed; false once the link is gone.
    bool sendPaced(const std::vector<unsigned char>& bytes, bool backlog);
    void unplug();
    int receiveTimeoutMs();
    // Applies the direction's byte fault to bytes starting at `position`.
    void applyByteFault(ArmedByteFault& fault, std::uint64_t position, std::vector<unsigned char>& bytes,
                        bool toHost);
    bool unplugDue();
    // How many of `count` bytes may still cross before the line is unplugged.
    std::size_t allowance(std::size_t count);
    std::vector<unsigned char> wireBytes(const std::vector<unsigned char>& frame, int parserMode);
    void record(std::vector<std::uint8_t>& log, const unsigned char* bytes, std::size_t count);

    const std::unique_ptr<Transport> transport_;
    const bool recordWire_;
    LinePacer rxPacer_;
    LinePacer txPacer_;
    FrameHandler onFrame_;
    std::function<void()> onNewHost_;

    std::mutex queueMutex_;
    std::condition_variable queueReady_;
    std::deque<std::vector<unsigned char>> queue_;
    // The frames of one read are being answered: their answers leave together,
    // as a real line's adapter hands over what the target sent in a burst.
    bool answering_ = false;
    bool stopping_ = false;

    std::mutex faultMutex_; // guards the armed faults and the counters below
    ArmedByteFault toHostFault_, fromHostFault_;
    int noiseEvery_ = 0, noiseBytes_ = 0;
    std::uint64_t framesSent_ = 0, noiseSeed_ = 0x2545F491;
    std::uint64_t bytesToHost_ = 0, bytesFromHost_ = 0; // in each direction, as on the line
    std::optional<std::uint64_t> unplugAtLineBytes_;    // both directions together
    std::optional<std::chrono::steady_clock::time_point> unplugAt_;
    int lateMs_ = 0, lateFrames_ = 0;

    mutable std::mutex logMutex_;
    std::vector<std::uint8_t> receivedLog_, sentLog_;

    std::atomic<bool> unplugged_{false};
    std::thread receiver_, sender_;
};

} // namespace vsim
