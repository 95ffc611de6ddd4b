#pragma once
// Where the fields of the 1024-byte factory data block lie (byte offsets,
// little-endian). Bytes between the fields belong to others and are written
// back as read.

#include <cstdint>

namespace factory_block {

constexpr unsigned int SIZE = 1024;

constexpr unsigned int MAGIC = 0;
constexpr std::uint32_t MAGIC_VALUE = 0xFAC00200u;

constexpr unsigned int IMEI = 4;
constexpr int IMEI_SLOTS = 4;
constexpr unsigned int IMEI_SLOT_SIZE = 9;
constexpr unsigned int IMEI_DIGITS = 15;

constexpr unsigned int MBSN = 40;
constexpr unsigned int PSN = 104;
constexpr unsigned int SERIAL_SIZE = 64; // NUL-padded; the last byte stays NUL

constexpr unsigned int BT_MARKER = 168;
constexpr std::uint16_t BT_MARKER_VALUE = 0x1D0E;
constexpr unsigned int BT_ADDRESS = 170;
constexpr unsigned int BT_ADDRESS_SIZE = 6;

constexpr unsigned int STATION_NAMES = 252;
constexpr int STATION_COUNT = 15;
constexpr unsigned int STATION_NAME_SIZE = 12; // no terminator when a name fills it
constexpr unsigned int STATION_TESTED = 432;
constexpr unsigned int STATION_PASSED = 434;

constexpr unsigned int CUSTOM_INFO = 468;
constexpr unsigned int CUSTOM_INFO_SIZE = 544;

} // namespace factory_block
