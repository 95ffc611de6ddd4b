#pragma once
// The calibration area in flash and the firmware's calibration records in RAM,
// as both sides see them: the library that checks and writes them and the
// simulated module that carries them.

#include <cstdint>

namespace calib_area {

// The RF calibration, offsets from its base in flash. Its first word is the
// version word; the flag lies inside the range that the check sequence covers.
constexpr std::uint32_t RF_COVERED_SIZE = 0x1360;
constexpr std::uint32_t RF_FLAG = 0x1338;
constexpr std::uint32_t RF_PRESERVED = 0x1CE8; // kept across calibration writes
constexpr std::uint32_t RF_FCS = 0x1CF8;       // bytes 0..2: the check sequence, most significant first
constexpr std::uint32_t RF_END = RF_FCS + 4;

// Version word: this tag in the upper half, the layout version (0x0207 for 2.7) in the lower.
constexpr std::uint32_t VERSION_TAG = 0xCA1B0000u;
constexpr std::uint32_t versionWord(std::uint32_t layoutVersion)
{
    return VERSION_TAG | layoutVersion;
}

// The firmware's calibration version record (16 bytes): the version word is word 1.
constexpr std::uint32_t VERSION_RECORD_SIZE = 16;
constexpr std::uint32_t VERSION_RECORD_WORD = 4;

// The firmware's calibration access record: the version word, a word of the
// firmware's own, the state word, then one pointer per calibration structure
// (transceiver, power amplifier and RF switch first). Each of the three RF part
// structures starts with its part identifier.
constexpr std::uint32_t ACCESS_STATE_WORD = 2;
constexpr std::uint32_t ACCESS_FIRST_POINTER = 3;
constexpr std::uint32_t ACCESS_STATE_INITIALISED = 0xCA11B042u;

// RF part identifiers: a class base plus an index into the class's names.
constexpr std::uint32_t TRANSCEIVER_BASE = 0x01000000u;
constexpr std::uint32_t POWER_AMPLIFIER_BASE = 0x02000000u;
constexpr std::uint32_t RF_SWITCH_BASE = 0x04000000u;

// The three check-sequence bytes as stored, from the word read little-endian.
constexpr std::uint32_t storedFcs(std::uint32_t word)
{
    return (word & 0xFF) << 16 | (word >> 8 & 0xFF) << 8 | (word >> 16 & 0xFF);
}

} // namespace calib_area
