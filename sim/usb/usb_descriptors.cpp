/*
 * Builds the bytes a simulated device answers with: an 18-byte device descriptor, then one
 * configuration holding one interface and its endpoints. All multi-byte fields are written
 * little-endian by put16.
 */
#include "sim/usb/usb_descriptors.h"

namespace vsim {

namespace {
constexpr std::uint8_t VENDOR_SPECIFIC = 0xFF;
constexpr std::uint8_t HUB_CLASS = 0x09;
constexpr std::uint8_t BULK = 0x02;
constexpr std::uint8_t INTERRUPT = 0x03;

struct Endpoint {
    std::uint8_t address;
    std::uint8_t type;
    std::uint16_t packetSize;
};

void put16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

std::vector<std::uint8_t> describe(std::uint32_t id, std::uint8_t deviceClass, std::uint8_t interfaceClass,
                                   const std::vector<Endpoint>& endpoints)
{
    std::vector<std::uint8_t> d = {18, 0x01};
    put16(d, 0x0200); // USB 2.0
    // The device class, then zero subclass and protocol, then a 64-byte packet size for the
    // control endpoint.
    d.insert(d.end(), {deviceClass, 0, 0, 64});
    put16(d, std::uint16_t(id >> 16));
    put16(d, std::uint16_t(id));
    put16(d, 0x0100); // device release
    d.insert(d.end(), {0, 0, 0, 1}); // no strings, one configuration

    // The total length covers the configuration, interface and endpoint descriptors. With a
    // monitor's two bulk endpoints it is 9 + 9 + 14 = 32 bytes.
    const std::uint16_t total = std::uint16_t(9 + 9 + 7 * endpoints.size());
    d.insert(d.end(), {9, 0x02});
    put16(d, total);
    d.insert(d.end(), {1, 1, 0, 0x80, 50});                                               // self-described, 100 mA
    d.insert(d.end(), {9, 0x04, 0, 0, std::uint8_t(endpoints.size()), interfaceClass, 0, 0, 0}); // interface 0
    for (const Endpoint& e : endpoints) {
        d.insert(d.end(), {7, 0x05, e.address, e.type});
        put16(d, e.packetSize);
        // Only interrupt endpoints get a nonzero polling interval; bulk endpoints carry 0.
        d.push_back(e.type == INTERRUPT ? 12 : 0);
    }
    return d;
}
} // namespace

std::vector<std::uint8_t> MonitorDescriptors(std::uint32_t id)
{
    return describe(id, 0, VENDOR_SPECIFIC, {{0x01, BULK, 64}, {0x81, BULK, 64}});
}

std::vector<std::uint8_t> HubDescriptors(std::uint32_t id)
{
    return describe(id, HUB_CLASS, HUB_CLASS, {{0x81, INTERRUPT, 4}});
}

} // namespace vsim
