/*
 * Tests CountDownTimer against an injected millisecond clock and against the real one. The fixture
 * swaps in fakeClock, which returns the global fakeNow, so each test moves time by changing
 * fakeNow and then reads remained(), elapsed() and expired(). The two system-clock tests use no
 * fixture and only check plausible values and that now() reads the steady clock.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "link/count_down_timer.h"

namespace {
// Starts well above zero so that setting the clock back 5000 ms in a later test stays positive;
// tests change it and never reset it, so every check is relative to construction.
std::int64_t fakeNow = 1'000'000;
std::int64_t fakeClock()
{
    return fakeNow;
}

class CountDownTimerTest : public ::testing::Test {
protected:
    void SetUp() override { CountDownTimer::setClock(&fakeClock); }
    // Clears the hook when the fixture ends so the fake does not outlive it.
    void TearDown() override { CountDownTimer::setClock(nullptr); }
};
} // namespace

// Expiry is strictly after the deadline: with timeout 0, now == deadline is not expired, and one
// millisecond later is.
TEST_F(CountDownTimerTest, ZeroTimeoutExpiresOneMillisecondLater)
{
    CountDownTimer t(0);
    EXPECT_FALSE(t.expired());
    EXPECT_EQ(t.remained(), 0u);
    fakeNow += 1;
    EXPECT_TRUE(t.expired());
    EXPECT_EQ(t.remained(), 0u);
}

TEST_F(CountDownTimerTest, RemainedAndElapsedFollowTheClock)
{
    CountDownTimer t(100);
    fakeNow += 30;
    EXPECT_EQ(t.remained(), 70u);
    EXPECT_EQ(t.elapsed(), 30u);
    fakeNow += 70;
    EXPECT_FALSE(t.expired()) << "at the deadline the timer has not yet expired";
    fakeNow += 1;
    EXPECT_TRUE(t.expired());
}

// Going back 5000 ms clamps elapsed to 0, while remained counts from the earlier instant to the
// fixed deadline: 100 + 5000 = 5100.
TEST_F(CountDownTimerTest, ClockSetBackGivesZeroElapsed)
{
    CountDownTimer t(100);
    fakeNow -= 5000;
    EXPECT_EQ(t.elapsed(), 0u);
    EXPECT_FALSE(t.expired());
    EXPECT_EQ(t.remained(), 5100u);
}

TEST(CountDownTimerSystemClock, CountsDownOnTheSystemClock)
{
    CountDownTimer t(60'000);
    EXPECT_FALSE(t.expired());
    EXPECT_GT(t.remained(), 50'000u);
}

// The wall clock can be set back or forward under a running wait; the
// monotonic clock cannot.
TEST(CountDownTimerSystemClock, ReadsTheMonotonicClockNotTheWallClock)
{
    using namespace std::chrono;
    const auto steadyMs = [] { return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count(); };
    const std::int64_t before = steadyMs();
    // Bracketing the call between two steady_clock readings proves now() lies on that clock.
    const std::int64_t now = CountDownTimer::now();
    const std::int64_t after = steadyMs();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}
