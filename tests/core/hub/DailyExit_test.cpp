#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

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

time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return mktime(&t);
}

struct ExitCase {
    const char* name;
    int startHour, startMinute, startSecond;  // on 1 May 2024, local time
    int exitDay, exitMinute, exitSecond;       // of May, in the hour 00
};

const ExitCase kExitCases[] = {
    {"StartedAt17_ExitsAtTheFirstMidnight", 17, 0, 0, 2, 0, 0},
    // 21,600 s counted exactly in the last pass of the hour.
    {"StartedAt18_59_50_ExitsInTheLastPassOfHourZero", 18, 59, 50, 2, 59, 50},
    // Only 21,590 s counted by 00:59:50 of the first night.
    {"StartedAt19_ExitsAfterTheFollowingMidnight", 19, 0, 0, 3, 0, 0},
};

class DailyExitTest : public ZoneTest {};

TEST_P(DailyExitTest, FirstHourZeroPassAfter21600CountedSeconds) {
    for (const ExitCase& c : kExitCases) {
        SCOPED_TRACE(c.name);
        const time_t start = localTime(2024, 5, 1, c.startHour, c.startMinute, c.startSecond);
        FakeClock clock(start, 0);
        QuietPort port(clock);

        runWatchdog(port);

        EXPECT_EQ(port.exits, 1);
        const time_t end = clock.now().tv_sec;
        EXPECT_EQ(end, localTime(2024, 5, c.exitDay, 0, c.exitMinute, c.exitSecond));
        EXPECT_EQ(clock.sleeps(), (end - start) / Watchdog::kPassSeconds);
    }
}

VELQON_INSTANTIATE_ZONE_TESTS(DailyExitTest);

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
