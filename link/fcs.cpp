#include "link/fcs.h"

#include <array>
#include <cstdint>

// Reflected CRC-24, polynomial 0xBBA1B5, computed most-significant-bit first on
// bit-reversed bytes with a byte-wise table.
namespace {

constexpr std::uint32_t polynomial = 0xBBA1B5;

constexpr std::array<std::uint8_t, 256> makeReverseTable()
{
    std::array<std::uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if (i & (1u << bit))
                r |= 0x80u >> bit;
        t[i] = static_cast<std::uint8_t>(r);
    }
    return t;
}

constexpr std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 16;
        for (int step = 0; step < 8; ++step) {
            const bool top = r & 0x800000u;
            r <<= 1;
            if (top)
                r ^= polynomial;
        }
        t[i] = r;
    }
    return t;
}

constexpr auto reverse8 = makeReverseTable();
constexpr auto crcTable = makeCrcTable();

} // namespace

void FCSInit(FCSContext* ctx)
{
    ctx->reg = 0xFFFFFFFFu;
}

void FCSUpdate(FCSContext* ctx, unsigned char* data, int length)
{
    std::uint32_t reg = ctx->reg;
    for (int i = 0; i < length; ++i) {
        const std::uint32_t index = ((reg >> 16) & 0xFF) ^ reverse8[data[i]];
        reg = (reg << 8) ^ crcTable[index];
    }
    ctx->reg = reg;
}

void FCSFinal(FCSContext* ctx, unsigned char* const out)
{
    const std::uint32_t v = ~ctx->reg;
    out[0] = reverse8[(v >> 16) & 0xFF];
    out[1] = reverse8[(v >> 8) & 0xFF];
    out[2] = reverse8[v & 0xFF];
}

unsigned int FCSCalculate(unsigned char* data, int length)
{
    FCSContext ctx;
    FCSInit(&ctx);
    FCSUpdate(&ctx, data, length);
    unsigned char out[3];
    FCSFinal(&ctx, out);
    return (out[0] << 16) | (out[1] << 8) | out[2];
}
