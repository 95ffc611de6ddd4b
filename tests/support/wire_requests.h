#pragma once
// The memory-access requests that a host put on a serial debug-host line, read
// back from the raw bytes a simulated module received.

#include <cstdint>
#include <vector>

// One memory-access request seen on the wire.
struct WireRequest {
    unsigned char code;
    unsigned int address;
    std::vector<unsigned char> data; // what a write carries
};
std::vector<WireRequest> WireRequests(const std::vector<std::uint8_t>& received);
