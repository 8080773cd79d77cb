/*
 * Checks reading the clock and turning times into text, in local time and in GMT. A FakeClock
 * fixes the present time for the calls that take none, while other tests pass a time in seconds or
 * milliseconds. The local results depend on the process time zone, so tests either set it with
 * ScopedTimeZone or derive from ZoneTest and choose the expected text with inZone. The last test
 * formats from several threads at once and compares with texts made beforehand on one thread.
 */
#include "core/foundation/PelTimestamp.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FakeClock.h"
#include "tests/support/ScopedTimeZone.h"

namespace {

// 7 March 2021 10:20:30.123 UTC, a Sunday.
constexpr long kSeconds = 1615112430;
// The same moment as kSeconds with 123 ms added.
constexpr long long kMillis = 1615112430123LL;

TEST(PelClockTest, SecondsAndMillisecondsWithOffset) {
    // The second argument is in microseconds. 999999 must become 999 ms: the rest is cut off,
    // since rounding up would carry into the next second.
    FakeClock clock(kSeconds, 999999);
    EXPECT_EQ(Pel::getTimestmap(), kSeconds);
    EXPECT_EQ(Pel::getTimestmap(-30), kSeconds - 30);
    EXPECT_EQ(Pel::getMillTimestamp(0), kSeconds * 1000LL + 999);
    // The offset is added before the milliseconds.
    EXPECT_EQ(Pel::getMillTimestamp(60), (kSeconds + 60) * 1000LL + 999);
}

// Berlin is an hour ahead on this date, so a formatter that used the local zone would print
// 11:20:30.
TEST(PelTimestampTest, GmtDateHeader) {
    ScopedTimeZone zone("Europe/Berlin");
    EXPECT_EQ(Pel::getGMTTimestmapString("%a, %d %b %Y %T GMT", kMillis), "Sun, 07 Mar 2021 10:20:30 GMT");
}

TEST(PelTimestampTest, MillisecondMarker) {
    struct Case {
        const char* format;
        long long millis;
        const char* text;
    };
    // In these functions "%s" stands for the milliseconds as three digits, padded with zeros (5
    // gives "005"), and not for the epoch seconds that some strftime versions print. Each
    // occurrence is replaced.
    for (const Case& c : {Case{"%F %T.%s", kMillis, "2021-03-07 10:20:30.123"},
                          Case{"%s|%s", kMillis, "123|123"},
                          Case{"%T.%s", kSeconds * 1000LL + 5, "10:20:30.005"},
                          Case{"%s", kSeconds * 1000LL, "000"},
                          Case{"", kMillis, ""}}) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Pel::getGMTTimestmapString(c.format, c.millis), c.text);
    }
}

// The argument's type, long or long long, decides whether a number is read as seconds or
// milliseconds, so callers must watch the type of what they pass. Times given in seconds print
// "000" for the marker.
TEST(PelTimestampTest, SecondsFormMatchesMillisecondsForm) {
    for (const char* format : {"%F %T", "%F %T.%s", "%a, %d %b %Y %T GMT"}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(Pel::getTimestmapString(format, kSeconds), Pel::getTimestmapString(format, kSeconds * 1000LL));
        EXPECT_EQ(Pel::getGMTTimestmapString(format, kSeconds),
                  Pel::getGMTTimestmapString(format, kSeconds * 1000LL));
    }
    EXPECT_EQ(Pel::getGMTTimestmapString("%T.%s", kSeconds), "10:20:30.000");
}

// Where long has 64 bits, turning these seconds into milliseconds would overflow; the call answers
// with an empty string instead of a wrapped date.
TEST(PelTimestampTest, SecondsBeyondTheMillisecondRangeAreEmpty) {
    EXPECT_EQ(Pel::getGMTTimestmapString("%F", LONG_MAX), "");
    EXPECT_EQ(Pel::getTimestmapString("%F", LONG_MIN), "");
}

TEST(PelTimestampTest, TooLongResultIsEmpty) {
    // 79 characters still fit. One more gives an empty string, not a shortened text.
    std::string fits(79, 'x');
    EXPECT_EQ(Pel::getGMTTimestmapString(fits, kMillis), fits);
    EXPECT_EQ(Pel::getGMTTimestmapString(fits + "x", kMillis), "");
}

// inZone takes the text expected under UTC first and the Berlin text second.
class PelTimestampZoneTest : public ZoneTest {};

TEST_P(PelTimestampZoneTest, PresentTimeTexts) {
    FakeClock clock(kSeconds, 123456);
    std::string local = Pel::getTimestmapString();
    EXPECT_EQ(local.size(), 19u);
    EXPECT_EQ(local, inZone<std::string>("2021-03-07 10:20:30", "2021-03-07 11:20:30"));
    EXPECT_EQ(Pel::getGMTTimestmapString(), "2021-03-07 10:20:30");
    EXPECT_EQ(Pel::getTimestmapString("%T.%s"), inZone<std::string>("10:20:30.123", "11:20:30.123"));
    EXPECT_EQ(Pel::getGMTTimestmapString("%T.%s"), "10:20:30.123");
}

// The one-field formats of a date-and-time answer, local beside UTC.
TEST_P(PelTimestampZoneTest, SingleFields) {
    struct Case {
        const char* format;
        const char *local, *utc;
    };
    // The minutes and seconds agree in both columns because Berlin's offset is a whole hour; the
    // other fields all roll over.
    for (const Case& c : {Case{"%Y", "2021", "2020"}, Case{"%m", "01", "12"}, Case{"%d", "01", "31"},
                          Case{"%H", "00", "23"}, Case{"%M", "59", "59"}, Case{"%S", "59", "59"}}) {
        SCOPED_TRACE(c.format);
        // 2020-12-31 23:59:59 UTC, already 2021 in Berlin.
        EXPECT_EQ(Pel::getTimestmapString(c.format, 1609459199L), inZone<std::string>(c.utc, c.local));
        EXPECT_EQ(Pel::getGMTTimestmapString(c.format, 1609459199L), c.utc);
    }
}

// In March the Berlin clock jumps from 01:59:59 to 03:00:00. In October it falls back from
// 02:59:59 to 02:00:00, so that hour occurs twice and only the zone name from "%Z" tells the two
// apart.
TEST_P(PelTimestampZoneTest, EachSideOfSummerTimeChanges) {
    struct Case {
        long seconds;
        const char *utc, *berlin;
    };
    for (const Case& c : {Case{1616893199, "2021-03-28 00:59:59", "2021-03-28 01:59:59 CET"},
                          Case{1616893200, "2021-03-28 01:00:00", "2021-03-28 03:00:00 CEST"},
                          Case{1635641999, "2021-10-31 00:59:59", "2021-10-31 02:59:59 CEST"},
                          Case{1635642000, "2021-10-31 01:00:00", "2021-10-31 02:00:00 CET"}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(Pel::getTimestmapString("%F %T %Z", c.seconds),
                  inZone<std::string>(std::string(c.utc) + " UTC", c.berlin));
        EXPECT_EQ(Pel::getGMTTimestmapString("%F %T", c.seconds), c.utc);
    }
}

VELQON_INSTANTIATE_ZONE_TESTS(PelTimestampZoneTest);

// Server threads format at the same time; no call may see another's broken-down time.
TEST(PelTimestampThreadTest, ConcurrentFormattingAgrees) {
    // The zone is a process-wide setting, so it is set before the threads start and, being
    // declared first, is restored only after they have been joined.
    ScopedTimeZone zone("Europe/Berlin");
    std::vector<long long> times;
    // The step is just under an hour and gives 51 times with varying milliseconds, spread across
    // the March change to summer time.
    for (long long t = 1616800000000LL; t < 1616980000000LL; t += 3599123) times.push_back(t);
    std::vector<std::string> local, gmt;
    for (long long t : times) {
        local.push_back(Pel::getTimestmapString("%F %T.%s %Z", t));
        gmt.push_back(Pel::getGMTTimestmapString("%a, %d %b %Y %T GMT", t));
    }
    // Each thread counts in its own element, so no lock is needed as long as the vector isn't
    // resized. A vector<bool> would not allow this, since its elements share bytes.
    std::vector<int> mismatches(6, 0);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < mismatches.size(); ++k) {
        // k is copied because the loop changes it while the threads are running.
        threads.emplace_back([&, k] {
            for (int round = 0; round < 20; ++round) {
                // Thread k starts at entry 5k and wraps round, so the threads tend to work on
                // different times at once, and a shared time buffer would show as a wrong text.
                for (size_t n = 0, i = (k * 5) % times.size(); n < times.size(); ++n, i = (i + 1) % times.size()) {
                    if (Pel::getTimestmapString("%F %T.%s %Z", times[i]) != local[i]) ++mismatches[k];
                    if (Pel::getGMTTimestmapString("%a, %d %b %Y %T GMT", times[i]) != gmt[i]) ++mismatches[k];
                }
            }
        });
    }
    // The counts may be read only after every thread has finished.
    for (auto& th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
