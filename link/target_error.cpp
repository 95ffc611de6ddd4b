/*
 * Maps a TargetError code to fixed text through a table indexed upward from -999.
 */
#include "link/target_error.h"

const char* TargetStrError(int code)
{
    static const char* const texts[] = {
        "time out",           // -999
        "again",              // -998
        "no device",          // -997
        "IO error",           // -996
        "rid mistch",         // -995
        "flash program error", // -994
        "boot magic mismatch", // -993
        "not support",        // -992
        "pointer null",       // -991
        "open file filed",    // -990
        "parameter invalid",  // -989
        "not aligned",        // -988
        "crc error",          // -987
        "flag missing",       // -986
        "canceled",           // -985
        "chip not supported", // -984
        "invalid factory data", // -983
        "unknown station",    // -982
    };
    if (code == TARGET_OK)
        return "success";
    // Codes -999 to -982 index the table by their distance from TARGET_ERR_TIMEOUT, so the table
    // order must follow the enum. For example, -985 gives index 14, "canceled".
    if (code >= TARGET_ERR_TIMEOUT && code <= TARGET_ERR_UNKNOWN_STATION)
        return texts[code - TARGET_ERR_TIMEOUT];
    // TARGET_ERR_FAILED (-1000) and any positive code end up here.
    return "unknown error";
}
