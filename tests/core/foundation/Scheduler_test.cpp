/*
 * Runs a Scheduler one pass at a time against a fake clock and checks which timers are called, how
 * often and at what fake time. A callback pushes its argument into a vector of the test, and the
 * test compares the vector's size with the number of passes made. Since a pass at time 0 comes
 * first, n passes reach only (n - 1) * 0.1 s. The last test instead lets loop() run on a second
 * thread while the test thread changes the timers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/foundation/Scheduler.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

namespace {

// Each pass sleeps 100 ms on the fake clock, so passes are 0.1 s apart in fake time.
class SchedulerTest : public testing::Test {
protected:
    // A callback that records the argument of every call.
    SchedulerCallback recorder(std::vector<float>& calls) {
        // The callback holds a reference, so the vector must outlive the last pass that can call
        // it.
        return [&calls](float dt) { calls.push_back(dt); };
    }
    void passes(int n) {
        for (int i = 0; i < n; ++i) m_scheduler.run();
    }

    // Declared before the scheduler, so the clock is built first and destroyed last.
    FakeClock m_clock;
    Scheduler m_scheduler;
};

TEST_F(SchedulerTest, SchedulingAKeyTwiceKeepsTheFirstTimer) {
    std::vector<float> first, second;
    m_scheduler.schedule(recorder(first), nullptr, 0.1f, Scheduler::kRepeatForever, 0, false, "k");
    // With interval 0 this timer would be called in every pass if it had replaced the first, so an
    // empty `second` shows that the call changed nothing.
    m_scheduler.schedule(recorder(second), nullptr, 0.0f, Scheduler::kRepeatForever, 0, false, "k");
    passes(3);
    EXPECT_EQ(m_scheduler.timerCount(), 1u);
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(first.size(), 2u);  // the first pass comes before 0.1 s has passed
}

TEST_F(SchedulerTest, RepeatCountRunsOutThenTheTimerIsRemoved) {
    std::vector<float> calls;
    m_scheduler.schedule(recorder(calls), nullptr, 0.0f, 3, 0, false, "three");
    passes(3);
    EXPECT_EQ(calls.size(), 3u);
    // Capturing starts after the three calls, so the count covers the fourth pass alone. Running
    // out takes two more passes: one marks the record, the next removes it, and neither calls
    // back.
    LogCapture capture;
    passes(1);  // fourth pass: marked
    EXPECT_EQ(capture.count("Scheduler::run()setShouldDeleted"), 1);
    EXPECT_TRUE(m_scheduler.hasTimer("three"));
    passes(1);  // fifth pass removes it first
    EXPECT_FALSE(m_scheduler.hasTimer("three"));
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(SchedulerTest, PausedTimerIsNeverCalledAndStays) {
    std::vector<float> calls;
    m_scheduler.schedule(recorder(calls), nullptr, 0.0f, Scheduler::kRepeatForever, 0, true, "p");
    // An unpaused timer with interval 0 would be called 20 times here.
    passes(20);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(m_scheduler.hasTimer("p"));
}

TEST_F(SchedulerTest, DelayThenInterval) {
    std::vector<double> callTimes;
    auto start = m_clock.now();
    auto secondsSinceStart = [&] {
        auto t = m_clock.now();
        // The microsecond part may be negative and the sum still holds: from 10.9 s to 12.1 s it
        // is 2 - 0.8 = 1.2.
        return (t.tv_sec - start.tv_sec) + (t.tv_usec - start.tv_usec) / 1e6;
    };
    m_scheduler.schedule([&](float) { callTimes.push_back(secondsSinceStart()); }, nullptr, 0.5f,
                         Scheduler::kRepeatForever, 2.0f, false, "d");
    // Forty passes cover about 4 s: the 2 s delay and then a call every 0.5 s, enough for the
    // three calls the checks below need.
    passes(40);
    ASSERT_GE(callTimes.size(), 3u);
    EXPECT_GE(callTimes[0], 2.0);
    // A due time can fall just after a pass, so the call may come one pass (0.1 s) late; 1e-6
    // absorbs rounding.
    EXPECT_LT(callTimes[0], 2.0 + 0.1 + 1e-6);
    for (size_t i = 1; i < callTimes.size(); ++i) EXPECT_NEAR(callTimes[i] - callTimes[i - 1], 0.5, 1e-3);
}

TEST_F(SchedulerTest, UnscheduleUnknownKeyAddsNothing) {
    std::vector<float> calls;
    m_scheduler.schedule(recorder(calls), nullptr, 0.0f, Scheduler::kRepeatForever, 0, false, "a");
    // Cancelling an unknown key must not leave a record behind, which timerCount() would show as
    // 2.
    m_scheduler.unschedule("missing", nullptr);
    passes(2);
    EXPECT_EQ(m_scheduler.timerCount(), 1u);
    EXPECT_FALSE(m_scheduler.hasTimer("missing"));
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(SchedulerTest, UnscheduleStopsCallsFromTheNextPass) {
    std::vector<float> calls;
    m_scheduler.schedule(recorder(calls), nullptr, 0.0f, Scheduler::kRepeatForever, 0, false, "a");
    passes(2);
    m_scheduler.unschedule("a", nullptr);
    passes(3);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_FALSE(m_scheduler.hasTimer("a"));
}

TEST_F(SchedulerTest, UnscheduleThenScheduleInOnePassKeepsTheNewTimer) {
    std::vector<float> oldCalls, newCalls;
    m_scheduler.schedule(recorder(oldCalls), nullptr, 0.0f, Scheduler::kRepeatForever, 0, false, "k");
    // "a-first" sorts before "k", so its callback swaps the timer before "k" is visited in the
    // same pass. Its repeat count of 1 makes the swap happen once.
    m_scheduler.schedule(
        [&](float) {
            m_scheduler.unschedule("k", nullptr);
            m_scheduler.schedule(recorder(newCalls), nullptr, 0.0f, Scheduler::kRepeatForever, 0, false, "k");
        },
        nullptr, 0.0f, 1, 0, false, "a-first");
    // Pass 1 still calls the old record; passes 2, 3 and 4 call the new one, which gives 1 and 3.
    passes(4);
    EXPECT_TRUE(m_scheduler.hasTimer("k"));
    EXPECT_EQ(newCalls.size(), 3u);
    EXPECT_EQ(oldCalls.size(), 1u);  // the old record still ran in the pass that cancelled it
}

TEST_F(SchedulerTest, CallbackMayScheduleAndIsSeenNextPass) {
    std::vector<float> added;
    // The new key sorts after "a", so a pass that walked the live set of timers would reach it at
    // once. The test requires that it waits for the next pass.
    m_scheduler.schedule(
        [&](float) { m_scheduler.schedule(recorder(added), nullptr, 0.0f, 5, 0, false, "z-added"); }, nullptr,
        0.0f, 1, 0, false, "a");
    passes(1);
    EXPECT_TRUE(added.empty());
    passes(1);
    EXPECT_EQ(added.size(), 1u);
}

TEST_F(SchedulerTest, ClockSetBackAnHourRestartsEveryTimer) {
    std::vector<float> fast, slow;
    m_scheduler.schedule(recorder(fast), nullptr, 0.1f, Scheduler::kRepeatForever, 0, false, "fast");
    m_scheduler.schedule(recorder(slow), nullptr, 0.5f, Scheduler::kRepeatForever, 0, false, "slow");
    passes(10);
    size_t fastBefore = fast.size(), slowBefore = slow.size();

    LogCapture capture;
    // Both timers now have a start time an hour ahead of the clock. The next pass logs and sleeps
    // once for each, then restarts them without a call, so it makes 2 + 1 = 3 sleeps.
    m_clock.advance(-3600);
    int sleepsBefore = m_clock.sleeps();
    passes(1);
    EXPECT_EQ(capture.count("callInterval < 0"), 2);
    EXPECT_EQ(m_clock.sleeps() - sleepsBefore, 3);  // 100 ms per timer affected, plus the pass
    EXPECT_EQ(fast.size(), fastBefore);
    EXPECT_EQ(slow.size(), slowBefore);

    // Six passes are enough for one call of the 0.5 s timer counted from the new time. The log
    // count stays at 2 because the restarted timers no longer see a negative interval.
    passes(6);
    EXPECT_EQ(capture.count("callInterval < 0"), 2);
    EXPECT_GT(fast.size(), fastBefore);
    ASSERT_EQ(slow.size(), slowBefore + 1);
    EXPECT_NEAR(slow.back(), 0.5f, 0.11f);
    for (float dt : fast) EXPECT_GE(dt, 0.0f);
}

TEST_F(SchedulerTest, ClockSetForwardPassesTheInterval) {
    std::vector<float> calls;
    m_scheduler.schedule(recorder(calls), nullptr, 0.5f, Scheduler::kRepeatForever, 0, false, "half");
    passes(6);
    ASSERT_EQ(calls.size(), 1u);
    // A jump of 2000 s spans 4000 intervals, yet the next pass makes one call and passes it the
    // interval, 0.5, not the time that went by.
    m_clock.advance(2000);
    passes(1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FLOAT_EQ(calls.back(), 0.5f);
}

TEST_F(SchedulerTest, VisitsKeysInByteOrder) {
    std::vector<std::string> order;
    // The keys are added in another order than they are visited: 'Z' (0x5A) sorts before 'u'
    // (0x75), and 'D' before 'T'.
    for (const char* key : {"updateTime1", "updateData", "Zeta"})
        m_scheduler.schedule([&order, key](float) { order.push_back(key); }, nullptr, 0.0f, 1, 0, false, key);
    passes(1);
    EXPECT_EQ(order, (std::vector<std::string>{"Zeta", "updateData", "updateTime1"}));
}

TEST_F(SchedulerTest, UnscheduleAllCancelsPendingRemovals) {
    std::vector<float> calls;
    m_scheduler.schedule(recorder(calls), nullptr, 0.0f, Scheduler::kRepeatForever, 0, false, "a");
    // This only requests a removal for a later pass, and unscheduleAll() withdraws the request, so
    // the timer is still called in both passes.
    m_scheduler.unschedule("a", nullptr);
    m_scheduler.unscheduleAll();
    passes(2);
    EXPECT_TRUE(m_scheduler.hasTimer("a"));
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(SchedulerTest, ScheduleFromAnotherThreadWhileLooping) {
    std::atomic<int> calls{0};
    std::thread loop([&] { m_scheduler.loop(); });
    // Five keys are reused ten times each, and every third round also cancels its key, so
    // additions and removals overlap with running passes.
    for (int i = 0; i < 50; ++i) {
        std::string key = "t" + std::to_string(i % 5);
        m_scheduler.schedule([&](float) { ++calls; }, nullptr, 0.0f, 2, 0, false, key);
        if (i % 3 == 0) m_scheduler.unschedule(key, nullptr);
        std::this_thread::yield();
    }
    while (calls.load() == 0) std::this_thread::yield();
    // The wait above guarantees a call before the stop. The join must follow before `calls` goes
    // out of scope, since the callbacks on the loop thread refer to it.
    m_scheduler.stop();
    loop.join();
    EXPECT_GT(calls.load(), 0);
}

}  // namespace
