#include "link/fcs.h"

#include <array>
#include <cstdint>

// Reflected CRC-24, polynomial 0xBBA1B5, initial value and final XOR 0xFFFFFF:
// least-significant bit first, eight bytes per step through eight tables
// (slicing by eight), so that the whole-flash images that every run checks
// cost little.
namespace {

constexpr std::uint32_t mask24 = 0xFFFFFF;

constexpr std::uint32_t reflect24(std::uint32_t value)
{
    std::uint32_t r = 0;
    for (int bit = 0; bit < 24; ++bit)
        if (value & (1u << bit))
            r |= 1u << (23 - bit);
    return r;
}

constexpr std::uint32_t reflectedPolynomial = reflect24(0xBBA1B5);

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// tables[k][b]: the register's change from byte b followed by k zero bytes.
constexpr Tables makeTables()
{
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int step = 0; step < 8; ++step)
            r = (r & 1) ? (r >> 1) ^ reflectedPolynomial : r >> 1;
        t[0][i] = r;
    }
    for (std::size_t k = 1; k < t.size(); ++k)
        for (std::uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr Tables tables = makeTables();

std::uint32_t updateByte(std::uint32_t crc, unsigned char byte)
{
    return (crc >> 8) ^ tables[0][(crc ^ byte) & 0xFF];
}

} // namespace

void FCSInit(FCSContext* ctx)
{
    ctx->reg = mask24;
}

void FCSUpdate(FCSContext* ctx, unsigned char* data, int length)
{
    std::uint32_t crc = ctx->reg;
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        const unsigned char* p = data + i;
        // The 24-bit register meets the first three bytes; the other five shift in whole.
        const std::uint32_t low = crc ^ (p[0] | p[1] << 8 | p[2] << 16);
        crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
              tables[4][p[3]] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^ tables[0][p[7]];
    }
    for (; i < length; ++i)
        crc = updateByte(crc, data[i]);
    ctx->reg = crc;
}

void FCSFinal(FCSContext* ctx, unsigned char* const out)
{
    // Least significant byte first.
    const std::uint32_t v = ~ctx->reg & mask24;
    out[0] = static_cast<unsigned char>(v);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v >> 16);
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
