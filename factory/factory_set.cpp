/*
 * Checks and completes IMEIs with the Luhn rule; the block's own operations are left to derived
 * classes.
 */
#include "factory/factory_set.h"

#include <algorithm>

namespace {
bool AllDigits(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Luhn sum with positions counted from 0 at the left: odd positions are doubled.
int LuhnSum(const std::string& digits)
{
    // Doubled digits above 9 lose 9, which equals adding their two digits: 7 doubled is 14,
    // counted as 5.
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        int value = digits[i] - '0';
        if (i % 2 == 1) {
            value *= 2;
            if (value > 9)
                value -= 9;
        }
        sum += value;
    }
    return sum;
}
} // namespace

FactorySet::~FactorySet() = default;

bool FactorySet::resetCustomInfo()
{
    return false;
}

bool FactorySet::IsIMEIValid(const std::string& imei)
{
    if (!AllDigits(imei))
        return false;
    if (imei.size() == 14)
        return true;
    // An empty string passes AllDigits but fails both length tests.
    return imei.size() == 15 && LuhnSum(imei) % 10 == 0;
}

std::string FactorySet::AddIMEIChecksum(const std::string& imei)
{
    if (imei.size() != 14 || !AllDigits(imei))
        return std::string();
    // The appended digit sits at an even position and is not doubled, so sum*9 mod 10 brings the
    // total to a multiple of 10: a sum of 67 gives 3, making 70.
    return imei + char('0' + LuhnSum(imei) * 9 % 10);
}
