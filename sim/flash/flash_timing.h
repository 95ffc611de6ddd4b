#pragma once
// How long the simulated SPI NOR flash and the GPS receiver take, and the rules by
// which the flash programmer spends that time. The programmer sleeps exactly the
// durations these functions compute, so a benchmark can derive its bound from them.

#include <cstdint>

namespace vsim {

struct FlashTiming {
    double sectorErase4kMs = 0;  // 4 KiB sector erase
    double blockErase64kMs = 0;  // 64 KiB block erase
    double pageProgram256Ms = 0; // 256-byte page program
    // FPC_CMD_CHECK_FCS: the chip reads the ranges from its flash and computes
    // their sequences.
    double checkMsPerKiB = 0;
    // The GPS receiver behind FPC_CMD_IMAGE_PROGRAM: a fixed handshake plus a rate.
    double gpsProgramFixedMs = 0;
    double gpsProgramMsPerKiB = 0;

    // Typical figures of a common SPI NOR flash (see flash_timing.cpp for the source).
    static FlashTiming realistic();
    // No flash delays: fast mode. The GPS receiver still takes a few milliseconds so
    // that a host polling its progress word sees it move.
    static FlashTiming none();

    // 64 KiB block erase for every aligned block the range covers, 4 KiB sector erase
    // elsewhere; the range is widened to whole sectors first.
    double eraseDurationMs(std::uint32_t offset, std::uint32_t size) const;
    // Whole pages: a partial page costs a full page program.
    double programDurationMs(std::uint32_t bytes) const;
    // FPC_CMD_ERASE_PROGRAM: erase the range, then program each sub-block (size / 16)
    // whose mask bit is set.
    double eraseProgramDurationMs(std::uint32_t offset, std::uint32_t size, std::uint32_t mask) const;
    // FPC_CMD_OVERWRITE and FPC_CMD_FACT_WRITE: erase and reprogram every sector touched.
    double overwriteDurationMs(std::uint32_t offset, std::uint32_t size) const;
    // FPC_CMD_CHECK_FCS over ranges of `bytes` in all.
    double checkDurationMs(std::uint64_t bytes) const;
    // FPC_CMD_IMAGE_PROGRAM for an image of this many bytes.
    double gpsProgramDurationMs(std::uint32_t imageSize) const;
};

} // namespace vsim
