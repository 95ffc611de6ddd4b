#pragma once
// The simulated chip's memory as the target-side programs see it.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vsim {

class TargetMemory {
public:
    virtual ~TargetMemory() = default;
    // Any alias of an address works: physical, kseg0 or kseg1. Thread-safe.
    // False when the range is not backed by memory.
    virtual bool read(std::uint32_t address, void* out, std::size_t size) = 0;
    virtual bool write(std::uint32_t address, const void* data, std::size_t size) = 0;
};

// Sends one event frame to the host. Thread-safe; may be called from any thread.
using EventSink = std::function<void(std::uint32_t eventId)>;

} // namespace vsim
