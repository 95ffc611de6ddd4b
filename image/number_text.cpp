/*
 * Parses and formats the hex and C-style numbers of the text format using two compile-time tables:
 * digitValue maps every byte to its hex digit value or -1, and hexPairs holds the two lower-case
 * digits of every byte value. Each parser skips or trims blanks, strips an optional "0x" and
 * leaves the digits to readDigits, which accumulates in 64 bits so that going past 32 bits is
 * caught. The parsers differ only in which base they use, how many digits they require and whether
 * trailing text is allowed.
 */
#include "image/number_text.h"

#include <array>
#include <cstdint>

namespace image_text {
namespace {

constexpr std::array<signed char, 256> makeDigitTable()
{
    // Every byte that is not a hex digit maps to -1, which callers test as d < 0.
    std::array<signed char, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] = static_cast<signed char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] = static_cast<signed char>(c - 'A' + 10);
    return t;
}

constexpr auto digitValue = makeDigitTable();

// Two lower-case hex digits per byte value.
constexpr std::array<char, 512> makePairTable()
{
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> t{};
    for (int b = 0; b < 256; ++b) {
        t[2 * b] = digits[b >> 4];
        t[2 * b + 1] = digits[b & 0xF];
    }
    return t;
}

// Byte b's two digits sit at 2*b and 2*b+1; for example, 0xA7 gives 'a' and then '7'.
constexpr auto hexPairs = makePairTable();

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

int digitOf(char c)
{
    // The cast to unsigned char makes bytes above 0x7F index 128..255 rather than a negative slot.
    return digitValue[static_cast<unsigned char>(c)];
}

std::string_view skipBlanks(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return text.substr(i);
}

std::string_view trimBlanks(std::string_view text)
{
    text = skipBlanks(text);
    std::size_t n = text.size();
    while (n > 0 && isBlank(text[n - 1]))
        --n;
    return text.substr(0, n);
}

bool hasHexPrefix(std::string_view text)
{
    // A digit must follow "0x", so a bare "0x" is not stripped and its "0" is read as a digit.
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
           digitOf(text[2]) >= 0;
}

// Reads digits of the base from the front of text; `used` tells how many.
bool readDigits(std::string_view text, unsigned base, unsigned int& value, std::size_t& used)
{
    std::uint64_t v = 0;
    used = 0;
    while (used < text.size()) {
        const int d = digitOf(text[used]);
        if (d < 0 || unsigned(d) >= base)
            break;
        // When a digit pushes the value past 0xFFFFFFFF, the whole parse fails and value is left
        // unchanged; "100000000" fails, while leading zeros never overflow.
        v = v * base + unsigned(d);
        if (v > 0xFFFFFFFFu)
            return false;
        ++used;
    }
    value = static_cast<unsigned int>(v);
    // With no digit at all, value is still set to 0 but the result is false.
    return used > 0;
}

} // namespace

bool ScanHexWord(std::string_view text, unsigned int& value)
{
    // The common line: eight digits and nothing more, as the writer makes them.
    if (text.size() >= 8 && (text.size() == 8 || digitOf(text[8]) < 0)) {
        unsigned int v = 0;
        int i = 0;
        for (; i < 8; ++i) {
            const int d = digitOf(text[std::size_t(i)]);
            if (d < 0)
                break;
            v = (v << 4) | unsigned(d);
        }
        if (i == 8) {
            value = v;
            return true;
        }
    }
    // This point is reached for leading blanks, a "0x" prefix, fewer than eight digits or more
    // than eight. Nine or more digits overflow unless they start with zeros.
    text = skipBlanks(text);
    if (hasHexPrefix(text))
        text.remove_prefix(2);
    std::size_t used = 0;
    return readDigits(text, 16, value, used);
}

bool ScanWholeHexWord(std::string_view text, unsigned int& value)
{
    text = skipBlanks(text);
    if (hasHexPrefix(text))
        text.remove_prefix(2);
    std::size_t used = 0;
    // used counts only the digits after any "0x", so "0x0000abcd" passes and "abcd" fails. Text
    // after the eighth digit is not checked.
    return readDigits(text, 16, value, used) && used == 8;
}

bool ParseHexText(std::string_view text, unsigned int& value)
{
    text = trimBlanks(text);
    if (hasHexPrefix(text))
        text.remove_prefix(2);
    std::size_t used = 0;
    // Empty or all-blank text has no digit and fails.
    return readDigits(text, 16, value, used) && used == text.size();
}

bool ParseCUnsigned(std::string_view text, unsigned int& value)
{
    text = trimBlanks(text);
    unsigned base = 10;
    if (hasHexPrefix(text)) {
        text.remove_prefix(2);
        base = 16;
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
    }
    std::size_t used = 0;
    return readDigits(text, base, value, used) && used == text.size();
}

char* FormatHex8(char* out, unsigned int value)
{
    // The most significant byte comes first, so 0x1A2B3C4D writes "1a2b3c4d". No terminator is
    // written.
    for (int byte = 3; byte >= 0; --byte) {
        const unsigned b = (value >> (8 * byte)) & 0xFF;
        *out++ = hexPairs[2 * b];
        *out++ = hexPairs[2 * b + 1];
    }
    return out;
}

} // namespace image_text
