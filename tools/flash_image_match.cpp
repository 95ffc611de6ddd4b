/*
 * Tells whether a flash dump holds a LOD image. Each packet's 32-bit words are compared byte by
 * byte, little-endian, starting at the flash offset that ChipInfo::flashOffset gives for the
 * packet's base address. The image version checks the packets in order and returns the first
 * offset that differs.
 */
#include "tools/flash_image_match.h"

#include "image/chip_info.h"
#include "image/lod_data.h"
#include "image/lod_packet.h"

namespace flash_match {

long long FirstDifference(const LodPacket& packet, const std::uint8_t* flash, std::size_t size)
{
    const unsigned int offset = ChipInfo::flashOffset(packet.baseAddress);
    for (qsizetype w = 0; w < packet.data.size(); ++w) {
        for (int b = 0; b < 4; ++b) {
            // Byte b of word w sits at offset + 4w + b; word 0x11223344 at offset 0x1000 puts 0x44
            // at 0x1000 and 0x11 at 0x1003.
            const std::size_t at = std::size_t(offset) + 4 * std::size_t(w) + b;
            // A byte past the end of the dump counts as a difference at that offset.
            if (at >= size || flash[at] != std::uint8_t(packet.data[w] >> (8 * b)))
                return static_cast<long long>(at);
        }
    }
    return -1;
}

long long FirstDifference(const LodData& image, const std::uint8_t* flash, std::size_t size)
{
    for (const LodPacket* packet : image.packets()) {
        const long long at = FirstDifference(*packet, flash, size);
        if (at >= 0)
            return at;
    }
    return -1;
}

} // namespace flash_match
