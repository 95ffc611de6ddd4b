/*
 * Tests the 24-bit frame check sequence in both forms, the one-shot FCSCalculate and the FCSInit,
 * FCSUpdate, FCSFinal sequence. Results are checked against a known check value, against boost's
 * bit-wise crc_basic over random buffers, and for feeding a buffer in two pieces.
 */
#include <gtest/gtest.h>

#include <boost/crc.hpp>
#include <random>
#include <vector>

#include "link/fcs.h"

TEST(Fcs, CheckValue)
{
    unsigned char text[] = "123456789";
    // FCSFinal writes the same value as FCSCalculate, most significant byte first.
    EXPECT_EQ(FCSCalculate(text, 9), 0xCB864Eu);
    FCSContext ctx;
    FCSInit(&ctx);
    FCSUpdate(&ctx, text, 9);
    unsigned char out[3];
    FCSFinal(&ctx, out);
    EXPECT_EQ(out[0], 0xCB);
    EXPECT_EQ(out[1], 0x86);
    EXPECT_EQ(out[2], 0x4E);
}

TEST(Fcs, EmptyInputIsZero)
{
    EXPECT_EQ(FCSCalculate(nullptr, 0), 0u);
    unsigned char b = 1;
    // A negative length counts as empty and gives 0, like a null buffer of length 0.
    EXPECT_EQ(FCSCalculate(&b, -3), 0u);
}

TEST(Fcs, MatchesAnIndependentCrcOverRandomBuffers)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<unsigned char> data(rng() % 3000);
        for (auto& b : data)
            b = static_cast<unsigned char>(rng());
        // Bit-wise reference implementation with the same parameters.
        boost::crc_basic<24> reference(0xBBA1B5, 0xFFFFFF, 0xFFFFFF, true, true);
        // crc_basic takes polynomial, initial value, final XOR, then reflection of input and
        // output.
        reference.process_bytes(data.data(), data.size());
        const unsigned int crc = reference.checksum();
        // The three result bytes are the CRC stored least significant byte first.
        const unsigned int expected = ((crc & 0xFF) << 16) | (crc & 0xFF00) | (crc >> 16);
        // The swap reverses the three bytes: a CRC of 0x4E86CB becomes 0xCB864E, the check value
        // above.
        EXPECT_EQ(FCSCalculate(data.data(), int(data.size())), expected) << data.size();

        // Split feeding gives the same result.
        const std::size_t cut = data.empty() ? 0 : rng() % data.size();
        // The cut may be 0, so an update with zero length is covered too.
        FCSContext ctx;
        FCSInit(&ctx);
        FCSUpdate(&ctx, data.data(), int(cut));
        FCSUpdate(&ctx, data.data() + cut, int(data.size() - cut));
        unsigned char out[3];
        FCSFinal(&ctx, out);
        EXPECT_EQ(unsigned(out[0] << 16 | out[1] << 8 | out[2]), expected);
    }
}
