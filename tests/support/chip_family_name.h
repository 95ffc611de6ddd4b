#pragma once
// Test names for cases that run once per simulated chip family.

#include <gtest/gtest.h>

#include <string>

#include "sim/ramrun_descriptor.h"

inline std::string ChipFamilyName(vsim::ChipFamily family)
{
    switch (family) {
    case vsim::ChipFamily::Chip8809: return "Chip8809";
    case vsim::ChipFamily::Chip8826: return "Chip8826";
    case vsim::ChipFamily::Chip8955: return "Chip8955";
    case vsim::ChipFamily::Chip8955U01: return "Chip8955U01";
    }
    return "UnknownChip";
}

// For INSTANTIATE_TEST_SUITE_P over cases that have a `chip` member.
struct ChipCaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return ChipFamilyName(info.param.chip);
    }
};

// For INSTANTIATE_TEST_SUITE_P over plain families.
inline std::string ChipFamilyParamName(const ::testing::TestParamInfo<vsim::ChipFamily>& info)
{
    return ChipFamilyName(info.param);
}
