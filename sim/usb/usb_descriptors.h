#pragma once
// The descriptors that a USB device answers with and that sysfs shows in its
// "descriptors" file: the device descriptor, then its one configuration.

#include <cstdint>
#include <vector>

namespace vsim {

// A chip's USB monitor: vendor-specific interface 0 with bulk endpoints 0x01 OUT
// and 0x81 IN, 64-byte packets at full speed.
std::vector<std::uint8_t> MonitorDescriptors(std::uint32_t id);
// A hub (a root hub too): hub class, one interrupt IN endpoint.
std::vector<std::uint8_t> HubDescriptors(std::uint32_t id);

} // namespace vsim
