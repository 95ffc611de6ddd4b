/*
 * Unit tests of the simulated NOR flash. Each one builds a flash with FlashTiming::none() and
 * reads it back through the Read helper. They check that programming only clears bits and that an
 * erase resets whole sectors to 0xFF. They also check that out-of-range program and erase calls
 * are refused while reads wrap past the end, that bad sizes throw, and how stuck bits and
 * transient program failures from FlashFaults show up.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "sim/flash/nor_flash.h"

namespace vsim {
namespace {

// Copies n bytes from offset into a new vector, so one EXPECT_EQ can compare a whole range.
std::vector<std::uint8_t> Read(const NorFlash& flash, std::uint32_t offset, std::uint32_t n)
{
    std::vector<std::uint8_t> out(n);
    flash.read(offset, out.data(), n);
    return out;
}

TEST(NorFlash, ProgrammingOnlyClearsBitsAndEraseSetsWholeSectors)
{
    NorFlash flash(0x20000, FlashTiming::none());
    EXPECT_EQ(Read(flash, 0, 4), std::vector<std::uint8_t>(4, 0xFF)) << "a new flash is erased";

    const std::uint8_t first[] = {0xF0, 0x3C};
    const std::uint8_t second[] = {0x0F, 0xFF};
    ASSERT_TRUE(flash.program(0x1FFE, first, 2));
    ASSERT_TRUE(flash.program(0x1FFE, second, 2));
    // The second program is ANDed into the first: 0xF0 & 0x0F = 0x00 and 0x3C & 0xFF = 0x3C.
    EXPECT_EQ(Read(flash, 0x1FFE, 2), (std::vector<std::uint8_t>{0x00, 0x3C})) << "programming ANDs";

    const std::uint8_t neighbour[] = {0x12};
    ASSERT_TRUE(flash.program(0x2000, neighbour, 1));
    ASSERT_TRUE(flash.erase(0x1FFF, 1)); // one byte of the sector 0x1000..0x1FFF
    // The whole sector reads 0xFF again, including the two bytes programmed at 0x1FFE above.
    EXPECT_EQ(Read(flash, 0x1000, 0x1000), std::vector<std::uint8_t>(0x1000, 0xFF));
    EXPECT_EQ(Read(flash, 0x2000, 1)[0], 0x12) << "the next sector keeps its content";
}

TEST(NorFlash, RangesOutsideTheFlashAreRefusedAndReadsWrap)
{
    NorFlash flash(0x10000, FlashTiming::none());
    const std::uint8_t data[2] = {0x00, 0x00};
    // 0xFFFF + 2 = 0x10001 ends one byte past the flash, so the whole program is refused rather
    // than cut short.
    EXPECT_FALSE(flash.program(0xFFFF, data, 2));
    // 0xF000 + 0x2000 = 0x11000 runs past the 0x10000 end.
    EXPECT_FALSE(flash.erase(0xF000, 0x2000));
    EXPECT_FALSE(flash.erase(0xFFFFF000, 0x2000)) << "offset + size must not wrap around";
    EXPECT_EQ(Read(flash, 0xFFFF, 1)[0], 0xFF) << "a refused program changes nothing";

    flash.setRaw(0, {0x11, 0x22});
    // Offset 0x10000 reads as offset 0. The read at 0xFFFF gets the erased last byte, then byte 0.
    EXPECT_EQ(Read(flash, 0x10000, 2), (std::vector<std::uint8_t>{0x11, 0x22}));
    EXPECT_EQ(Read(flash, 0xFFFF, 2), (std::vector<std::uint8_t>{0xFF, 0x11})) << "a read across the end wraps";
}

TEST(NorFlash, RejectsSizesThatNoFlashHas)
{
    // 0x1001000 throws, while 0x1000000 is accepted below.
    for (std::uint32_t size : {0u, 0x1800u, 0x1001000u})
        EXPECT_THROW(NorFlash(size, FlashTiming::none()), std::invalid_argument) << size;
    EXPECT_TRUE(NorFlash::isValidSize(0x1000000));
}

TEST(NorFlash, StuckBitNeverClears)
{
    FlashFaults faults;
    faults.stuckBits = {{0x1001, 0x81}};
    NorFlash flash(0x10000, FlashTiming::none(), faults);
    const std::vector<std::uint8_t> zeros(4, 0x00);
    // Two passes show that neither erase nor program changes the stuck bits: 0x00 written at
    // 0x1001 still reads 0x81 each time.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(flash.erase(0x1000, 0x1000));
        ASSERT_TRUE(flash.program(0x1000, zeros.data(), 4));
        EXPECT_EQ(Read(flash, 0x1000, 4), (std::vector<std::uint8_t>{0x00, 0x81, 0x00, 0x00})) << pass;
    }
}

TEST(NorFlash, TransientProgramFailuresLeaveThePagesAsTheyWere)
{
    NorFlash flash(0x10000, FlashTiming::none());
    FlashFaults faults;
    faults.transientProgramFailures = 2;
    flash.setFaults(faults); // while in use
    const std::vector<std::uint8_t> zeros(3 * NorFlash::PAGE_SIZE, 0x00);

    // The program still reports success although its first two pages fail, so a caller sees the
    // failure only by reading back.
    ASSERT_TRUE(flash.program(0, zeros.data(), std::uint32_t(zeros.size())));
    EXPECT_EQ(Read(flash, 0, 2 * NorFlash::PAGE_SIZE), std::vector<std::uint8_t>(2 * NorFlash::PAGE_SIZE, 0xFF))
        << "the first two page programs do not take";
    EXPECT_EQ(Read(flash, 2 * NorFlash::PAGE_SIZE, NorFlash::PAGE_SIZE), std::vector<std::uint8_t>(NorFlash::PAGE_SIZE, 0x00));

    ASSERT_TRUE(flash.program(0, zeros.data(), std::uint32_t(zeros.size())));
    EXPECT_EQ(Read(flash, 0, std::uint32_t(zeros.size())), zeros) << "a later pass succeeds";
    // Each failed page program used up one of the two pending failures, so the counter ends at 0.
    EXPECT_EQ(flash.faults().transientProgramFailures, 0);
}

} // namespace
} // namespace vsim
