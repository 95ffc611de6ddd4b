#pragma once
// The library's diagnostic trace: printf-style, at most 511 characters, trimmed,
// written to Qt's debug output. The level does not filter; while that output is
// switched off (QT_LOGGING_RULES="default.debug=false"), nothing is formatted.

#include "vossel_export.h"

VOSSEL_EXPORT void VosselTrace(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
