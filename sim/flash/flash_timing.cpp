#include "sim/flash/flash_timing.h"

#include <bit>

#include "sim/flash/nor_flash.h"

namespace vsim {

namespace {

std::uint32_t AlignDown(std::uint32_t v, std::uint32_t unit) { return v - v % unit; }

std::uint64_t AlignUp(std::uint64_t v, std::uint32_t unit) { return (v + unit - 1) / unit * unit; }

} // namespace

FlashTiming FlashTiming::realistic()
{
    // Winbond W25Q128FV serial NOR flash data sheet, AC electrical characteristics,
    // typical column (not the maximum): tSE sector erase (4 KiB) 45 ms, tBE2 block
    // erase (64 KiB) 150 ms, tPP page program (256 bytes) 0.7 ms. Most 16 Mbit to
    // 128 Mbit SPI NOR parts of this class list the same order of figures.
    FlashTiming t;
    t.sectorErase4kMs = 45.0;
    t.blockErase64kMs = 150.0;
    t.pageProgram256Ms = 0.7;
    // The check: a model. The chip reads its flash over quad SPI at about 20 MB/s
    // and computes the sequence bytewise from a table at about 20 MB/s; one
    // after the other, about 10 MB/s, or 0.1 ms per KiB.
    t.checkMsPerKiB = 0.1;
    // The GPS receiver: a model, not a data-sheet figure. Its boot loader takes about
    // half a second to hand-shake and erase, then writes about 256 KiB per second.
    t.gpsProgramFixedMs = 500.0;
    t.gpsProgramMsPerKiB = 4.0;
    return t;
}

FlashTiming FlashTiming::none()
{
    FlashTiming t;
    t.gpsProgramFixedMs = 4.0;
    return t;
}

double FlashTiming::eraseDurationMs(std::uint32_t offset, std::uint32_t size) const
{
    if (size == 0)
        return 0;
    std::uint64_t at = AlignDown(offset, NorFlash::SECTOR_SIZE);
    const std::uint64_t end = AlignUp(std::uint64_t(offset) + size, NorFlash::SECTOR_SIZE);
    double ms = 0;
    while (at < end) {
        if (at % NorFlash::BLOCK_SIZE == 0 && at + NorFlash::BLOCK_SIZE <= end) {
            ms += blockErase64kMs;
            at += NorFlash::BLOCK_SIZE;
        } else {
            ms += sectorErase4kMs;
            at += NorFlash::SECTOR_SIZE;
        }
    }
    return ms;
}

double FlashTiming::programDurationMs(std::uint32_t bytes) const
{
    return double(AlignUp(bytes, NorFlash::PAGE_SIZE) / NorFlash::PAGE_SIZE) * pageProgram256Ms;
}

double FlashTiming::eraseProgramDurationMs(std::uint32_t offset, std::uint32_t size, std::uint32_t mask) const
{
    const int subBlocks = std::popcount(mask & 0xFFFFu);
    return eraseDurationMs(offset, size) + subBlocks * programDurationMs(size / 16);
}

double FlashTiming::overwriteDurationMs(std::uint32_t offset, std::uint32_t size) const
{
    if (size == 0)
        return 0;
    const std::uint32_t first = AlignDown(offset, NorFlash::SECTOR_SIZE);
    const std::uint64_t end = AlignUp(std::uint64_t(offset) + size, NorFlash::SECTOR_SIZE);
    return eraseDurationMs(first, std::uint32_t(end - first)) + programDurationMs(std::uint32_t(end - first));
}

double FlashTiming::checkDurationMs(std::uint64_t bytes) const
{
    return checkMsPerKiB * (double(bytes) / 1024.0);
}

double FlashTiming::gpsProgramDurationMs(std::uint32_t imageSize) const
{
    return gpsProgramFixedMs + gpsProgramMsPerKiB * (double(imageSize) / 1024.0);
}

} // namespace vsim
