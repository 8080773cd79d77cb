// Whether a camera is inside its recording time: the schedule windows by weekday and
// minute, and the query on the process clock in the local time zone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/account/AccountLists.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScopedTimeZone.h"

namespace {

// Checks recording windows at two levels. The table of cases feeds each set of windows as JSON
// records to a fresh AccountLists, then asks about one camera at a given weekday and minute of the
// day. The last test puts one record into an account and moves a fake clock, so weekday and minute
// come from the clock and the time zone instead of from arguments.
constexpr uint32_t kCamera = 12;
constexpr int kMonday = 0;
constexpr int kSaturday = 5;

struct Window {
    uint32_t camera;
    const char* from;
    const char* to;
    int mask;
};

struct ScheduleCase {
    const char* name;
    std::vector<Window> schedules;
    int weekday;
    int minute;
    bool inside;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure message
// instead of the raw bytes.
void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

MYJson::Value record(int id, const Window& w) {
    MYJson::Value r(MYJson::objectValue);
    r["id"] = id;
    r["camera_id"] = w.camera;
    r["from"] = w.from;
    r["to"] = w.to;
    r["schedule_mask"] = w.mask;
    return r;
}

class ScheduleWindows : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(ScheduleWindows, DecideWhetherTheCameraRecordsNow) {
    const ScheduleCase& c = GetParam();
    AccountLists lists;
    // Ids count from 1, so two windows of one case never share an id.
    for (size_t i = 0; i < c.schedules.size(); ++i) lists.updateSchedule(record(static_cast<int>(i + 1), c.schedules[i]));
    EXPECT_EQ(lists.isInSchedule(kCamera, c.weekday, c.minute), c.inside);
}

// Bit n of the mask stands for weekday n, with Monday as 0: 31 sets bits 0 to 4, so Saturday, bit
// 5, is out.
const Window kOfficeHours{kCamera, "0800", "1700", 31};  // Monday to Friday

// Both ends of a window count as inside: for 0800 to 1700, minutes 480 and 1020 match while 479
// and 1021 don't. A camera without a schedule of its own is inside at any time asked here, but one
// whose only mask is 0 is outside.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleWindows,
    ::testing::Values(ScheduleCase{"NoSchedulesAlwaysInside", {}, kMonday, 3 * 60, true},
                      ScheduleCase{"OnlyAnotherCamerasSchedule", {{kCamera + 1, "0800", "0900", 0}}, kMonday, 0, true},
                      ScheduleCase{"AtTheStart", {kOfficeHours}, kMonday, 8 * 60, true},
                      ScheduleCase{"AtTheEnd", {kOfficeHours}, kMonday, 17 * 60, true},
                      ScheduleCase{"AMinuteBefore", {kOfficeHours}, kMonday, 8 * 60 - 1, false},
                      ScheduleCase{"AMinuteAfter", {kOfficeHours}, kMonday, 17 * 60 + 1, false},
                      ScheduleCase{"DayNotInTheMask", {kOfficeHours}, kSaturday, 12 * 60, false},
                      ScheduleCase{"MaskZero", {{kCamera, "0000", "2359", 0}}, kMonday, 12 * 60, false},
                      ScheduleCase{"NoWrapOverMidnight", {{kCamera, "2200", "0600", 127}}, kMonday, 23 * 60, false},
                      ScheduleCase{"SecondWindowMatches",
                                   {{kCamera, "0100", "0200", 127}, {kCamera, "1200", "1300", 127}},
                                   kSaturday,
                                   12 * 60 + 30,
                                   true},
                      ScheduleCase{"ShortTextsReadAsZero", {{kCamera, "", "1", 127}}, kMonday, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CameraSchedules, TheAccountAsksTheProcessClockInLocalTime) {
    ScopedTimeZone berlin("Europe/Berlin");
    FakeClock clock(1715589000);  // Monday 13 May 2024, 08:30 UTC: 10:30 in Berlin
    FreshAccount account;
    // Mask 1 is Monday alone. The window holds 10:30 local time but not 08:30 UTC, so a reading in
    // UTC would fail the next check.
    account.updateScheduleData(record(1, {kCamera, "1000", "1100", 1}));
    EXPECT_TRUE(account.checkIsHaveSchedule(kCamera));
    clock.advance(3600);  // 11:30
    EXPECT_FALSE(account.checkIsHaveSchedule(kCamera));
    EXPECT_TRUE(account.checkIsHaveSchedule(kCamera + 1));
}

}  // namespace
