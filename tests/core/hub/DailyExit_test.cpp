#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "core/foundation/SGTime.h"
#include "core/hub/CoreWatchdogPort.h"
#include "core/hub/Watchdog.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScopedTimeZone.h"

namespace {

// Every heart-beat fresh and signed in: the watchdog only counts and watches the hour.
class QuietPort : public WatchdogPort {
public:
    explicit QuietPort(const FakeClock& clock) : m_clock(clock) {}
    int64_t mainLoopBeat() override { return m_clock.now().tv_sec; }
    void stampMainLoop() override {}
    int64_t updateThreadBeat() override { return m_clock.now().tv_sec; }
    void stampUpdateThread() override {}
    int64_t recvThreadBeat() override { return m_clock.now().tv_sec; }
    void stampRecvThread() override {}
    int32_t accountId() override { return 1; }
    uint32_t hubCameraId() override { return 1; }
    bool hasSignedInSettings() override { return true; }
    bool report(const std::string& errorType) override {
        ADD_FAILURE() << "unexpected report " << errorType;
        return true;
    }
    void endProcess() override { ++exits; }

    int exits = 0;

private:
    const FakeClock& m_clock;
};

// "year-month-day hour:minute:second" in the zone in force, as Unix seconds.
time_t localTime(const std::string& text) {
    SGTime time;
    time.updateDayTime3(text);
    return static_cast<time_t>(time.getCurMillSecond() / 1000);
}

struct ExitCase {
    const char* name;
    const char* start;  // local time
    const char* exit;
};

const ExitCase kExitCases[] = {
    {"StartedAt17_ExitsAtTheFirstMidnight", "2024-05-01 17:00:00", "2024-05-02 00:00:00"},
    // 21,600 s counted exactly in the last pass of the hour.
    {"StartedAt18_59_50_ExitsInTheLastPassOfHourZero", "2024-05-01 18:59:50", "2024-05-02 00:59:50"},
    // Only 21,590 s counted by 00:59:50 of the first night.
    {"StartedAt19_ExitsAfterTheFollowingMidnight", "2024-05-01 19:00:00", "2024-05-03 00:00:00"},
};

class DailyExitTest : public ZoneTest {};

TEST_P(DailyExitTest, FirstHourZeroPassAfter21600CountedSeconds) {
    for (const ExitCase& c : kExitCases) {
        SCOPED_TRACE(c.name);
        const time_t start = localTime(c.start);
        FakeClock clock(start, 0);
        QuietPort port(clock);

        runWatchdog(port);

        EXPECT_EQ(port.exits, 1);
        const time_t end = clock.now().tv_sec;
        EXPECT_EQ(end, localTime(c.exit));
        EXPECT_EQ(clock.sleeps(), (end - start) / Watchdog::kPassSeconds);
    }
}

VELQON_INSTANTIATE_ZONE_TESTS(DailyExitTest);

// A foreground run: nothing would start the hub again, so it never ends by itself.
TEST(DailyExit, TurnedOffNoPassAsksForTheExit) {
    FakeClock clock(localTime("2024-05-01 17:00:00"), 0);
    QuietPort port(clock);
    Watchdog watchdog(port, clock.now().tv_sec);
    Watchdog::setDailyExit(false);
    int exits = 0;
    for (int pass = 0; pass < 3 * 24 * 360; ++pass) {
        clock.advance(Watchdog::kPassSeconds);
        if (watchdog.pass(clock.now().tv_sec) == Watchdog::Outcome::Exit) ++exits;
    }
    Watchdog::setDailyExit(true);
    EXPECT_EQ(exits, 0);
}

// The hub's own exit: what was written to standard output gets out, and no static
// destructor runs under the threads that are still working.
TEST(WatchdogExit, FlushesStandardOutputThenEndsWithoutStaticDestructors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: a path both compute alike.
    const std::string out = std::string(VELQON_BINARY_DIR) + "/watchdog-exit-stdout.txt";
    std::remove(out.c_str());
    EXPECT_EXIT(
        {
            if (!freopen(out.c_str(), "w", stdout)) _exit(3);
            struct Marker {
                ~Marker() { fputs("static destructor ran", stderr); }
            };
            static Marker marker;
            (void)marker;
            printf("last words before the daily exit");
            FreshAccount account;
            CoreWatchdogPort(account).endProcess();
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("static destructor ran")));
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "last words before the daily exit");
    std::remove(out.c_str());
}

}  // namespace
