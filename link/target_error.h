#pragma once
// Error codes shared by every target operation, and the time-out convention.

#include "vossel_export.h"

enum TargetError {
    TARGET_OK = 0,
    TARGET_ERR_TIMEOUT = -999,
    TARGET_ERR_AGAIN = -998,
    TARGET_ERR_NO_DEVICE = -997,
    TARGET_ERR_IO = -996,
    TARGET_ERR_RID_MISMATCH = -995,
    TARGET_ERR_FLASH_PROGRAM = -994,
    TARGET_ERR_BOOT_MAGIC = -993,
    TARGET_ERR_NOT_SUPPORT = -992,
    TARGET_ERR_NULL_POINTER = -991,
    TARGET_ERR_OPEN_FILE = -990,
    TARGET_ERR_PARAM = -989,
    TARGET_ERR_NOT_ALIGNED = -988,
    TARGET_ERR_CRC = -987,
    TARGET_ERR_FLAG_MISSING = -986,
    TARGET_ERR_CANCELED = -985,
    TARGET_ERR_CHIP_NOT_SUPPORTED = -984,
    TARGET_ERR_FACTORY_DATA = -983,
    TARGET_ERR_UNKNOWN_STATION = -982,
};

// Generic failure of the loader, the programmer start and the calibration access.
constexpr int TARGET_ERR_FAILED = -1000;

// A time-out argument that selects the waiting layer's own default.
constexpr unsigned int DEFAULT_TIMEOUT = 0xFFFFFFF0u;

// Fixed text of an error code; "unknown error" for codes outside the table.
VOSSEL_EXPORT const char* TargetStrError(int code);
