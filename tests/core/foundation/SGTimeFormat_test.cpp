#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/foundation/SGTime.h"
#include "tests/core/foundation/SGTimeFields.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScopedTimeZone.h"

namespace {

// A value as init leaves it: the marker agrees with the hour.
SGTime at(const Fields& f) { return makeTime(f, f.hour < 12 ? 1 : 2); }

// 5 March 2021 is a Friday.
const Fields kMorning{2021, 3, 5, 9, 7, 4};
const Fields kEvening{2021, 3, 5, 21, 7, 4};

struct FormatCase {
    const char* name;
    std::function<std::string(SGTime&)> format;
    std::string morning;
    std::string evening;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class SGTimeFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(SGTimeFormatTest, MorningAndEvening) {
    const FormatCase& c = GetParam();
    SGTime morning = at(kMorning);
    SGTime evening = at(kEvening);
    EXPECT_EQ(c.format(morning), c.morning);
    EXPECT_EQ(c.format(evening), c.evening);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SGTimeFormatTest,
    testing::Values(
        FormatCase{"Year", [](SGTime& t) { return t.getYearString(); }, "2021", "2021"},
        FormatCase{"Month", [](SGTime& t) { return t.getMonthString(); }, "03", "03"},
        FormatCase{"Day", [](SGTime& t) { return t.getDayString(); }, "05", "05"},
        FormatCase{"Hour", [](SGTime& t) { return t.getHourString(); }, "09", "21"},
        FormatCase{"Minute", [](SGTime& t) { return t.getMinuteString(); }, "07", "07"},
        FormatCase{"Second", [](SGTime& t) { return t.getSecString(); }, "04", "04"},
        FormatCase{"DefaultYear", [](SGTime& t) { return t.getDefaultYearString(); }, "21", "21"},
        FormatCase{"String", [](SGTime& t) { return t.getString(); }, "2021-03-05", "2021-03-05"},
        FormatCase{"DayTime", [](SGTime& t) { return t.getDayTime(); }, "09:07", "21:07"},
        FormatCase{"AllString", [](SGTime& t) { return t.getAllString(); }, "09:07 03/05/2021", "21:07 03/05/2021"},
        FormatCase{"DefaultString", [](SGTime& t) { return t.getDefaultString(); }, "03/05/21", "03/05/21"},
        FormatCase{"AllDefaultString", [](SGTime& t) { return t.getAllDefaultString(); }, "03/05/21 09:07", "03/05/21 21:07"},
        FormatCase{"AllTimeString5", [](SGTime& t) { return t.getAllTimeString5(); }, "2021-03-0509", "2021-03-0521"},
        FormatCase{"DayTime2", [](SGTime& t) { return t.getDayTime2(); }, "09:07 AM", "09:07 PM"},
        FormatCase{"DefaultPrimeTime", [](SGTime& t) { return t.getDefaultPrimeTime(); }, "March 05, 09:07 am", "March 05, 09:07 pm"},
        FormatCase{"EnglishMonth", [](SGTime& t) { return t.getEnglishMonthString(); }, "March", "March"},
        FormatCase{"DefaultAllTime", [](SGTime& t) { return t.getDefaultAllTime(); }, "03/05/21 09:07:04", "03/05/21 21:07:04"},
        FormatCase{"AllTimeString", [](SGTime& t) { return t.getAllTimeString(); }, "2021/03/05 09:07:04", "2021/03/05 21:07:04"},
        FormatCase{"AllTimeString2", [](SGTime& t) { return t.getAllTimeString2(); }, "09:07 AM FRIDAY, MARCH052021", "09:07 PM FRIDAY, MARCH052021"},
        FormatCase{"WeekDay", [](SGTime& t) { return t.getWeekDayString(); }, "FRIDAY", "FRIDAY"},
        FormatCase{"AllTimeString3", [](SGTime& t) { return t.getAllTimeString3(); }, "03/05/2021 09:07:04", "03/05/2021 21:07:04"},
        FormatCase{"AllTimeString4", [](SGTime& t) { return t.getAllTimeString4(); }, "03/05/21 09:07:04", "03/05/21 21:07:04"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SGTimeFormatEdgeTest, OddYearsAndZeros) {
    SGTime year999 = at({999, 1, 1, 13, 0, 0});
    EXPECT_EQ(year999.getYearString(), "999");
    EXPECT_EQ(year999.getDefaultYearString(), "99");
    EXPECT_EQ(year999.getAllTimeString(), "999/01/01 13:00:00");
    EXPECT_EQ(at({2005, 1, 1, 0, 0, 0}).getDefaultYearString(), "05");
    EXPECT_EQ(at({2000, 7, 1, 0, 0, 0}).getDefaultAllTime(), "07/01/00 00:00:00");

    SGTime fresh;
    EXPECT_EQ(fresh.getString(), "0-00-00");
    EXPECT_EQ(fresh.getDefaultString(), "00/00/00");
    EXPECT_EQ(fresh.getDayTime(), "00:00");
    EXPECT_EQ(at({2021, 3, 5, 23, 59, 0}).getDayTime(), "23:59");
    SGTime hundred = at({2021, 100, 3, 4, 5, 6});
    EXPECT_EQ(hundred.getMonthString(), "100");
    EXPECT_EQ(hundred.getEnglishMonthString(), "");
}

TEST(SGTimeFormatEdgeTest, DaysOfMonth) {
    EXPECT_EQ(at({2024, 2, 10, 0, 0, 0}).getDaysOfMonth(), 29);
    EXPECT_EQ(at({2023, 2, 10, 0, 0, 0}).getDaysOfMonth(), 28);
    EXPECT_EQ(at({2023, 9, 1, 0, 0, 0}).getDaysOfMonth(), 30);
    EXPECT_EQ(SGTime().getDaysOfMonth(), 0);
}

TEST(SGTimeFormatEdgeTest, TwelveHourClockAndItsMarker) {
    struct Case {
        int hour;
        const char* text;
        uint16_t marker;
    };
    for (const Case& c : {Case{0, "00:07 AM", 1}, Case{11, "11:07 AM", 1}, Case{12, "12:07 PM", 2},
                          Case{13, "01:07 PM", 2}, Case{23, "11:07 PM", 2}}) {
        SCOPED_TRACE(c.hour);
        SGTime t = makeTime({2021, 3, 5, c.hour, 7, 0});
        EXPECT_EQ(t.getDayTime2(), c.text);
        EXPECT_EQ(t.getAmPm(), c.marker);
    }
}

TEST(SGTimeFormatEdgeTest, PrimeTimeFollowsTheStoredMarker) {
    EXPECT_EQ(at({2021, 3, 5, 12, 30, 0}).getDefaultPrimeTime(), "March 05, 12:30 pm");
    EXPECT_EQ(at({2021, 3, 5, 0, 30, 0}).getDefaultPrimeTime(), "March 05, 00:30 am");
    EXPECT_EQ(SGTime().getDefaultPrimeTime(), " 00, ");

    SGTime unmarked = makeTime({2021, 3, 5, 21, 7, 4});
    EXPECT_EQ(unmarked.getDefaultPrimeTime(), "March 05, ");
    unmarked.getDayTime2();
    EXPECT_EQ(unmarked.getDefaultPrimeTime(), "March 05, 09:07 pm");

    SGTime viaString2 = makeTime({2021, 3, 5, 9, 7, 4});
    viaString2.getAllTimeString2();
    EXPECT_EQ(viaString2.getDefaultPrimeTime(), "March 05, 09:07 am");

    // A move does not recompute the marker.
    SGTime moved = at({2021, 3, 5, 11, 30, 0});
    moved.moveForwarHour(2, false);
    EXPECT_EQ(moved.getDefaultPrimeTime(), "March 05, 13:30 am");
}

TEST(SGTimeFormatEdgeTest, LateNovemberEvening) {
    SGTime t = at({2005, 11, 30, 23, 59, 9});
    EXPECT_EQ(t.getAllTimeString5(), "2005-11-3023");
    EXPECT_EQ(t.getAllTimeString2(), "11:59 PM WEDNESDAY, NOVEMBER302005");
    EXPECT_EQ(t.getDefaultAllTime(), "11/30/05 23:59:09");
}

TEST(SGTimeFormatEdgeTest, WeekdayNames) {
    EXPECT_EQ(at({2021, 1, 1, 0, 0, 0}).getWeekDayString(), "FRIDAY");
    EXPECT_EQ(at({2000, 2, 29, 0, 0, 0}).getWeekDayString(), "TUESDAY");
    EXPECT_EQ(at({2023, 1, 1, 0, 0, 0}).getWeekDayString(), "SUNDAY");
    EXPECT_EQ(at({2021, 3, 6, 0, 0, 0}).getWeekDayString(), "SATURDAY");
    EXPECT_EQ(at({2021, 3, 8, 0, 0, 0}).getWeekDayString(), "MONDAY");
}

TEST(SGTimeFormatEdgeTest, DefaultAllTimeIsAllTimeString4) {
    for (const Fields& f : {kMorning, kEvening, Fields{2000, 12, 31, 0, 0, 0}, Fields{999, 1, 1, 13, 0, 0}, Fields{}}) {
        SGTime t = at(f);
        EXPECT_EQ(t.getDefaultAllTime(), t.getAllTimeString4()) << f;
    }
}

// The hourly folder name comes from init() at the present moment, in local time.
class SGTimeFormatZoneTest : public ZoneTest {};

TEST_P(SGTimeFormatZoneTest, FolderNameOfThePresentHour) {
    struct Case {
        int64_t now;
        const char *utc, *berlin;
    };
    for (const Case& c : {Case{1614935224, "2021-03-0509", "2021-03-0510"},
                          Case{1616893199, "2021-03-2800", "2021-03-2801"},
                          Case{1616893200, "2021-03-2801", "2021-03-2803"},
                          Case{1609459199, "2020-12-3123", "2021-01-0100"}}) {
        SCOPED_TRACE(c.now);
        FakeClock clock(c.now);
        SGTime t;
        t.init();
        EXPECT_EQ(t.getAllTimeString5(), inZone<std::string>(c.utc, c.berlin));
    }
}

TEST_P(SGTimeFormatZoneTest, EveningMarkerFromInit) {
    SGTime t;
    t.init(inZone<std::string>("1614978424", "1614974824"));  // 21:07:04 local
    EXPECT_EQ(t.getDefaultPrimeTime(), "March 05, 09:07 pm");
    EXPECT_EQ(t.getAllTimeString2(), "09:07 PM FRIDAY, MARCH052021");
}

VELQON_INSTANTIATE_ZONE_TESTS(SGTimeFormatZoneTest);

}  // namespace
