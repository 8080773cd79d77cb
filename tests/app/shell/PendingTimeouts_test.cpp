// The page's time-outs on their one worker: re-arming a kind replaces its job, kinds wait
// apart, and what is pending when the object goes is dropped.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/shell/PendingTimeouts.h"
#include "tests/support/Eventually.h"

namespace {

using namespace std::chrono_literals;

TEST(PendingTimeouts, ReArmingReplacesTheKindsJob_OtherKindsStay) {
    PendingTimeouts timeouts;
    std::atomic<int> first{0}, second{0}, other{0};
    // These re-arms follow one another inside the 50 ms delay, so a waiting job is replaced before
    // it is due and first stays 0.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(timeouts.arm(1, 50ms, [&] { ++first; }));
    ASSERT_TRUE(timeouts.arm(1, 50ms, [&] { ++second; }));
    ASSERT_TRUE(timeouts.arm(2, 10ms, [&] { ++other; }));
    EXPECT_TRUE(eventually([&] { return second == 1 && other == 1; }, 5));
    // Twice the delay passes after second has run, giving a replaced job that was still queued the
    // time to show itself.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(other, 1);
}

TEST(PendingTimeouts, AJobMayArmTheNext_AThrowingOneStopsNothing) {
    PendingTimeouts timeouts;
    std::atomic<int> looks{0};
    std::function<void()> look = [&] {
        // The job arms its own kind while running: looks 1 and 2 arm again, look 3 does not, so
        // the count settles at 3.
        if (++looks < 3) timeouts.arm(1, 1ms, look);
    };
    // Due at 1 ms against 5 ms, so the fault comes before the looks begin.
    timeouts.arm(2, 1ms, [] { throw std::runtime_error("job fault"); });
    timeouts.arm(1, 5ms, look);
    EXPECT_TRUE(eventually([&] { return looks == 3; }, 5));
}

TEST(PendingTimeouts, WhatIsPendingWhenItGoesIsDropped) {
    std::atomic<bool> ran{false};
    {
        PendingTimeouts timeouts;
        timeouts.arm(1, 60s, [&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

}  // namespace
