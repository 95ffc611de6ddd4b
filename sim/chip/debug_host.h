#pragma once
// The chip's debug host: answers the memory-access protocol (flow id 0xFF) on the
// chip's bus. It answers only well-formed requests: a frame with a wrong checksum,
// another flow id, an unknown code, a length that does not fit its code, a request
// id of 0, a misaligned word access or an address nothing backs gets no answer,
// as on real hardware. Writes are never acknowledged.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vsim {

// What the debug host reaches: the chip's bus and its own byte registers.
class ChipBus {
public:
    virtual ~ChipBus() = default;
    // False when nothing backs the range.
    virtual bool busRead(std::uint32_t address, void* out, std::size_t size) = 0;
    virtual void busWrite(std::uint32_t address, const void* data, std::size_t size) = 0;
    virtual bool internalRead(std::uint32_t reg, std::uint8_t& value) = 0;
    virtual void internalWrite(std::uint32_t reg, std::uint8_t value) = 0;
};

// What speaks for the chip to the host: the debug host itself on serial and USB
// lines, or a debug-host server in front of it on TCP.
class HostLink {
public:
    using Reply = std::function<void(std::vector<unsigned char> frame)>;

    virtual ~HostLink() = default;
    // One whole unescaped frame from the host.
    virtual void handleFrame(const std::vector<unsigned char>& frame) = 0;
    virtual void sendEvent(std::uint32_t id) = 0;
    // A new host connected: it starts without events.
    virtual void newHost() {}
};

class DebugHost : public HostLink {
public:
    DebugHost(ChipBus& bus, unsigned char startByte, Reply reply);

    void handleFrame(const std::vector<unsigned char>& frame) override;
    // Sends an event frame (AD 00 06 FF 00 <id LE> checksum).
    void sendEvent(std::uint32_t id) override;

private:
    void read(unsigned char code, std::uint32_t address, unsigned char rid, std::size_t size);

    ChipBus& bus_;
    const unsigned char startByte_;
    const Reply reply_;
};

} // namespace vsim
