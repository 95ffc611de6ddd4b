#pragma once
// Whether a flash dump holds an image: every packet's words, little-endian, at
// the packet's flash offset. Shared by the compare tool, the tests and the
// fault soak, which all judge a production run by what reached the flash.

#include <cstddef>
#include <cstdint>
#include <vector>

class LodData;
class LodPacket;

namespace flash_match {

// Flash offset of the first byte of the packet that the flash does not hold
// (or that lies past its end), or -1 when it holds the whole packet.
long long FirstDifference(const LodPacket& packet, const std::uint8_t* flash, std::size_t size);

// The same over every packet of the image, in packet order.
long long FirstDifference(const LodData& image, const std::uint8_t* flash, std::size_t size);

inline long long FirstDifference(const LodData& image, const std::vector<std::uint8_t>& flash)
{
    return FirstDifference(image, flash.data(), flash.size());
}

} // namespace flash_match
