#pragma once
// A debug-host server in front of the chip, as a TCP host reaches it: reads and
// writes of any size on the chip's bus, every write acknowledged, read data sent
// back in pieces that carry the address of their first byte, and the target's
// events forwarded while the host has switched them on. Like the chip's own debug
// host it leaves requests it cannot serve unanswered: an unknown flow or command,
// a body that does not fit its command, a misaligned word access or an address
// nothing backs.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/chip/debug_host.h"

namespace vsim {

class DebugHostServer : public HostLink {
public:
    // `readPiece`: most data bytes per read-data frame.
    DebugHostServer(ChipBus& bus, Reply reply, std::size_t readPiece = DEFAULT_READ_PIECE);

    void handleFrame(const std::vector<unsigned char>& frame) override;
    void sendEvent(std::uint32_t id) override;
    void newHost() override;

    // Large enough to keep loopback reads fast, small enough that a block read of
    // a few KiB already comes back in several frames.
    static constexpr std::size_t DEFAULT_READ_PIECE = 4096;
    // A larger read request goes unanswered rather than eat the simulator's memory.
    static constexpr std::uint32_t MAX_READ = 16 * 1024 * 1024;

private:
    void memoryRequest(unsigned char code, std::uint32_t address, const unsigned char* tail, std::size_t size);
    void read(unsigned char code, std::uint32_t address, std::size_t size);
    void write(unsigned char code, std::uint32_t address, const unsigned char* data, std::size_t size);

    ChipBus& bus_;
    const Reply reply_;
    const std::size_t readPiece_;
    std::atomic<bool> eventsOn_{false};
};

} // namespace vsim
