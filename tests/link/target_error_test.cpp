/*
 * Checks the text TargetStrError gives for each known code, and that codes outside its table, such
 * as 1, -981 and -1000, all give "unknown error".
 */
#include <gtest/gtest.h>

#include "link/target_error.h"

TEST(TargetStrError, TextsOfTheTable)
{
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "success"},
        {-999, "time out"},
        {-995, "rid mistch"},
        {-990, "open file filed"},
        {-982, "unknown station"},
        {1, "unknown error"},
        {-981, "unknown error"},
        {-1000, "unknown error"},
    };
    // Each failure message carries the code that produced it.
    for (const auto& c : cases)
        EXPECT_STREQ(TargetStrError(c.code), c.text) << c.code;
}
