#pragma once
// The 24-bit frame check sequence used for LOD packets, flash verification and calibration.

#include "vossel_export.h"

struct FCSContext {
    unsigned int reg;
};

VOSSEL_EXPORT void FCSInit(FCSContext* ctx);
VOSSEL_EXPORT void FCSUpdate(FCSContext* ctx, unsigned char* data, int length);
VOSSEL_EXPORT void FCSFinal(FCSContext* ctx, unsigned char* const out);
// The three result bytes read as a big-endian number.
VOSSEL_EXPORT unsigned int FCSCalculate(unsigned char* data, int length);
