#pragma once
// The descriptor that marks a ram-run image as the simulated flash programmer.
//
// A real ram-run image is target code; the simulator cannot execute it, so the
// images this project generates carry a descriptor at a fixed SRAM address that
// says which chip family, link and flash model they were built for, and where
// their body lies with its frame check sequence. When the boot monitor is told
// to execute, the simulated chip starts its programmer only if the descriptor and
// the whole body are in RAM exactly as built; anything else behaves like code
// that never reports back.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vsim {

enum class ChipFamily : std::uint32_t { Chip8809 = 1, Chip8826 = 2, Chip8955 = 3, Chip8955U01 = 4 };

constexpr std::uint32_t RAMRUN_DESCRIPTOR_ADDRESS = 0x01C00400; // physical, internal SRAM
constexpr std::uint32_t RAMRUN_DESCRIPTOR_MAGIC = 0x4E555252;   // "RRUN"
constexpr std::uint32_t RAMRUN_DESCRIPTOR_FORMAT = 1;
constexpr std::uint32_t RAMRUN_DESCRIPTOR_WORDS = 16;
constexpr std::uint32_t RAMRUN_MODEL_BYTES = 32;

// Link the image was built for: the connection-mode bit it serves.
constexpr std::uint32_t RAMRUN_LINK_HOST = 0x01;
constexpr std::uint32_t RAMRUN_LINK_USB = 0x02;

struct RamrunDescriptor {
    ChipFamily family = ChipFamily::Chip8809;
    std::uint32_t link = RAMRUN_LINK_HOST;
    std::uint32_t bodyAddress = 0; // physical address of the body
    std::uint32_t bodySize = 0;    // bytes, a multiple of 4
    std::uint32_t bodyFcs = 0;     // FCSCalculate over the body bytes
    std::string flashModel;        // at most 31 characters

    // Word layout: magic, format, family, link, body address, body size, body FCS,
    // reserved, then the model name (NUL padded, 8 words, little-endian bytes).
    std::array<std::uint32_t, RAMRUN_DESCRIPTOR_WORDS> encode() const
    {
        std::array<std::uint32_t, RAMRUN_DESCRIPTOR_WORDS> w{};
        w[0] = RAMRUN_DESCRIPTOR_MAGIC;
        w[1] = RAMRUN_DESCRIPTOR_FORMAT;
        w[2] = static_cast<std::uint32_t>(family);
        w[3] = link;
        w[4] = bodyAddress;
        w[5] = bodySize;
        w[6] = bodyFcs;
        for (std::size_t i = 0; i < flashModel.size() && i < RAMRUN_MODEL_BYTES - 1; ++i)
            w[8 + i / 4] |= std::uint32_t(static_cast<unsigned char>(flashModel[i])) << (8 * (i % 4));
        return w;
    }

    static bool decode(const std::uint32_t* w, RamrunDescriptor& out)
    {
        if (w[0] != RAMRUN_DESCRIPTOR_MAGIC || w[1] != RAMRUN_DESCRIPTOR_FORMAT)
            return false;
        if (w[2] < 1 || w[2] > 4)
            return false;
        out.family = static_cast<ChipFamily>(w[2]);
        out.link = w[3];
        out.bodyAddress = w[4];
        out.bodySize = w[5];
        out.bodyFcs = w[6];
        out.flashModel.clear();
        for (std::size_t i = 0; i < RAMRUN_MODEL_BYTES; ++i) {
            const char c = static_cast<char>((w[8 + i / 4] >> (8 * (i % 4))) & 0xFF);
            if (c == 0)
                break;
            out.flashModel.push_back(c);
        }
        return true;
    }
};

} // namespace vsim
