#pragma once
// The host end of a simulated line for conformance tests: opens the terminal like a
// serial port and speaks the memory-access protocol in raw frames, so the tests see
// exactly what crosses the line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/packet_parser.h"

namespace vsim_test {

using Bytes = std::vector<unsigned char>;

// Long enough for a loaded machine, short enough that "no answer" cases stay quick.
constexpr int ANSWER_MS = 2000;
constexpr int SILENCE_MS = 150;

class RawHost {
public:
    // xonxoff: configure the terminal with XON/XOFF (and escape what we send).
    explicit RawHost(const std::string& path, bool xonxoff = true);
    ~RawHost();
    bool isOpen() const { return fd_ >= 0; }

    void sendRaw(const Bytes& bytes);
    void sendFrame(const Bytes& frame); // escapes when XON/XOFF is on
    // The next frame within timeoutMs, events and responses alike.
    std::optional<Bytes> receiveFrame(int timeoutMs = ANSWER_MS);
    // True when nothing at all arrives within timeoutMs.
    bool silentFor(int timeoutMs = SILENCE_MS);
    // Waits for event `id`, dropping other frames.
    bool waitEvent(std::uint32_t id, int timeoutMs = ANSWER_MS);
    // True when the terminal goes away within timeoutMs (bytes on the way are dropped).
    bool hungUp(int timeoutMs);

    std::optional<std::uint32_t> read32(std::uint32_t address, int timeoutMs = ANSWER_MS);
    std::optional<std::uint8_t> readInternal8(std::uint32_t reg, int timeoutMs = ANSWER_MS);
    std::optional<Bytes> readBlock(std::uint32_t address, std::uint16_t count, int timeoutMs = ANSWER_MS);
    void write32(std::uint32_t address, std::uint32_t value);
    void writeBlock(std::uint32_t address, const Bytes& data);
    void writeInternal8(std::uint32_t reg, std::uint8_t value);

private:
    std::optional<Bytes> readResponse(const Bytes& request, std::size_t size, int timeoutMs);

    int fd_ = -1;
    bool xonxoff_;
    PacketParser parser_;
};

// A whole frame (start byte 0xAD) around a flow id and payload.
Bytes Frame(const Bytes& payloadWithFlow);
Bytes Le32(std::uint32_t v);

} // namespace vsim_test
