#pragma once
// Number parsing and formatting shared by the LOD reader and writer and the
// layout keys. Every parser refuses values that do not fit in 32 bits rather
// than wrapping them silently.

#include <string_view>

namespace image_text {

// Like scanf("%x") on a line: leading blanks, an optional "0x", then hex digits;
// whatever follows the digits is ignored. False when there are no digits.
bool ScanHexWord(std::string_view text, unsigned int& value);

// As ScanHexWord, but the number must be a whole 32-bit word: exactly eight
// hex digits, as every writer of the format makes them.
bool ScanWholeHexWord(std::string_view text, unsigned int& value);

// The whole text (surrounding blanks allowed) as one hex number, optional "0x".
bool ParseHexText(std::string_view text, unsigned int& value);

// The whole text (surrounding blanks allowed) as an unsigned number with C
// prefix rules: "0x" hexadecimal, a leading "0" octal, otherwise decimal.
bool ParseCUnsigned(std::string_view text, unsigned int& value);

// Writes exactly 8 lower-case hex digits at out; returns the end.
char* FormatHex8(char* out, unsigned int value);

} // namespace image_text
