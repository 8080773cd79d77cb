#include "core/foundation/SGTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/foundation/SGTimeFields.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScopedTimeZone.h"

namespace {

// ---- Calendar functions ----

struct WeekdayCase {
    const char* name;
    int year, month, day;
    int weekday;
};

// Names the case in test listings instead of dumping its bytes.
template <class Case>
void printCaseName(const Case& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const WeekdayCase& c, std::ostream* os) { printCaseName(c, os); }

class WeekdayTest : public testing::TestWithParam<WeekdayCase> {};

TEST_P(WeekdayTest, GivesMondayAsZero) {
    const WeekdayCase& c = GetParam();
    EXPECT_EQ(caculateWeekDay(c.year, c.month, c.day), c.weekday);
}

INSTANTIATE_TEST_SUITE_P(Dates, WeekdayTest,
                         testing::Values(WeekdayCase{"NewYear2021_Friday", 2021, 1, 1, 4},
                                         WeekdayCase{"March17_2024_Sunday", 2024, 3, 17, 6},
                                         WeekdayCase{"March1_2021_Monday", 2021, 3, 1, 0},
                                         WeekdayCase{"LeapDay2000_Tuesday", 2000, 2, 29, 1},
                                         WeekdayCase{"NewYear2023_Sunday", 2023, 1, 1, 6},
                                         WeekdayCase{"March1_1900_Thursday", 1900, 3, 1, 3},
                                         WeekdayCase{"Nov30_2005_Wednesday", 2005, 11, 30, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CalendarTest, WeekdayAndMonthLengthAgreeWithTheStandardCalendarOver1600To2400) {
    using namespace std::chrono;
    for (int y = 1600; y <= 2400; ++y) {
        for (unsigned m = 1; m <= 12; ++m) {
            year_month_day_last last{year{y} / month{m} / std::chrono::last};
            ASSERT_EQ(getDaysByMonth(static_cast<int>(m), y), static_cast<int>(unsigned{last.day()}))
                << y << "-" << m;
            for (unsigned d = 1; d <= unsigned{last.day()}; ++d) {
                weekday wd{sys_days{year{y} / month{m} / day{d}}};
                ASSERT_EQ(caculateWeekDay(y, static_cast<int>(m), static_cast<int>(d)),
                          static_cast<int>(wd.iso_encoding()) - 1)
                    << y << "-" << m << "-" << d;
            }
        }
    }
}

TEST(CalendarTest, LeapYears) {
    EXPECT_FALSE(judgmentLeapYear(1900));
    EXPECT_TRUE(judgmentLeapYear(2000));
    EXPECT_TRUE(judgmentLeapYear(2024));
    EXPECT_FALSE(judgmentLeapYear(2023));
    EXPECT_FALSE(judgmentLeapYear(2100));
}

TEST(CalendarTest, DaysByMonth) {
    EXPECT_EQ(getDaysByMonth(2, 1900), 28);
    EXPECT_EQ(getDaysByMonth(2, 2000), 29);
    EXPECT_EQ(getDaysByMonth(4, 2021), 30);
    EXPECT_EQ(getDaysByMonth(12, 2021), 31);
    EXPECT_EQ(getDaysByMonth(0, 2021), 0);
    EXPECT_EQ(getDaysByMonth(13, 2021), 0);
}

TEST(CalendarTest, DecimalTexts) {
    EXPECT_EQ(fillStringByInt(0), "00");
    EXPECT_EQ(fillStringByInt(7), "07");
    EXPECT_EQ(fillStringByInt(10), "10");
    EXPECT_EQ(fillStringByInt(123), "123");
    EXPECT_EQ(getStringByInt(-5), "-5");
    EXPECT_EQ(getStringByInt(INT_MIN), "-2147483648");
    EXPECT_EQ(getStringByInt(10000000001LL), "10000000001");
    EXPECT_EQ(getStringByInt(LLONG_MIN), "-9223372036854775808");
    EXPECT_EQ(getStringByInt(int64_t{-10000000001}), "-10000000001");
}

TEST(CalendarTest, MonthNames) {
    const char* english[] = {"January", "February", "March",     "April",   "May",      "June",
                             "July",    "August",   "September", "October", "November", "December"};
    const char* upper[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                           "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
    const char* shortNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "June", "July", "Aug", "Sept", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m) {
        EXPECT_EQ(getMonthEnglish(m), english[m - 1]);
        EXPECT_EQ(getMonthEnglish2(m), upper[m - 1]);
        EXPECT_EQ(getMonthDefault(m), shortNames[m - 1]);
    }
    for (int m : {0, 13, -1}) {
        EXPECT_EQ(getMonthEnglish(m), "") << m;
        EXPECT_EQ(getMonthEnglish2(m), "") << m;
        EXPECT_EQ(getMonthDefault(m), "") << m;
    }
}

TEST(CalendarTest, Split) {
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(split("a,b", ","), (Pieces{"a", "b"}));
    EXPECT_EQ(split("a,,b", ","), (Pieces{"a", "", "b"}));
    EXPECT_EQ(split("a,", ","), (Pieces{"a", ""}));
    EXPECT_EQ(split(",a", ","), (Pieces{"", "a"}));
    EXPECT_EQ(split("", ","), (Pieces{""}));
    EXPECT_EQ(split("1::2", "::"), (Pieces{"1", "2"}));
    EXPECT_EQ(split(std::string("a\0b,c", 5), ","), (Pieces{std::string("a\0b", 3), "c"}));
    // An empty separator must not loop forever.
    EXPECT_EQ(split("abc", ""), (Pieces{"abc"}));
}

// ---- The value itself ----

TEST(SGTimeTest, NewValueIsAllZeros) {
    SGTime t;
    EXPECT_EQ(fieldsOf(t), Fields{});
    EXPECT_EQ(t.getMillis(), 0);
    EXPECT_EQ(t.getAmPm(), 0);
    EXPECT_EQ(t.getprimeString(), "");
}

TEST(SGTimeTest, PrimeStringFollowsTheMarker) {
    SGTime t;
    t.setAmPm(1);
    EXPECT_EQ(t.getprimeString(), "AM");
    t.setAmPm(2);
    EXPECT_EQ(t.getprimeString(), "PM");
    t.setAmPm(3);
    EXPECT_EQ(t.getprimeString(), "");
}

TEST(SGTimeTest, CreateAndCopy) {
    ScopedTimeZone zone("UTC");
    FakeClock clock(1615112430, 500000);
    std::unique_ptr<SGTime> now(SGTime::create());
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(fieldsOf(*now), (Fields{2021, 3, 7, 10, 20, 30}));
    EXPECT_EQ(now->getMillis(), 1615112430000);

    std::unique_ptr<SGTime> fromText(SGTime::create("1614978424"));
    ASSERT_NE(fromText, nullptr);
    EXPECT_EQ(fieldsOf(*fromText), (Fields{2021, 3, 5, 21, 7, 4}));
    EXPECT_EQ(fromText->getAmPm(), 2);
    EXPECT_EQ(fromText->getMillis(), 0);
    fromText->Destory();

    SGTime copy;
    SGTime::copyTime(&copy, now.get());
    EXPECT_EQ(fieldsOf(copy), fieldsOf(*now));
    EXPECT_EQ(copy.getMillis(), now->getMillis());
    EXPECT_EQ(copy.getAmPm(), now->getAmPm());
    SGTime::copyTime(nullptr, now.get());
}

TEST(SGTimeTest, CompareByDateOnly) {
    SGTime morning = makeTime({2021, 3, 7, 1, 0, 0});
    SGTime evening = makeTime({2021, 3, 7, 23, 0, 0});
    SGTime earlierYear = makeTime({2020, 12, 31, 23, 59, 59});
    SGTime laterDay = makeTime({2021, 3, 8, 0, 0, 0});
    EXPECT_EQ(compareTime(&morning, &evening), 0);
    EXPECT_EQ(compareTime(&earlierYear, &morning), 1);
    EXPECT_EQ(compareTime(&morning, &earlierYear), -1);
    EXPECT_EQ(compareTime(&morning, &laterDay), 1);
    EXPECT_EQ(compareTimeMonth(&morning, &laterDay), 0);
    EXPECT_EQ(compareTimeMonth(&earlierYear, &laterDay), 1);
    EXPECT_EQ(compareTimeMonth(&laterDay, &earlierYear), -1);
}

// ---- Conversions, under each test zone ----

struct EpochCase {
    const char* name;
    std::string text;
    Fields utc;
    Fields berlin;
};

const EpochCase kEpochCases[] = {
    {"Seconds", "1615112430", {2021, 3, 7, 10, 20, 30}, {2021, 3, 7, 11, 20, 30}},
    {"ThirteenDigitMillis", "1615112430999", {2021, 3, 7, 10, 20, 30}, {2021, 3, 7, 11, 20, 30}},
    {"TwelveDigitsReadWholeAsSeconds", "100000000000", {5138, 11, 16, 9, 46, 40}, {5138, 11, 16, 10, 46, 40}},
    {"NotANumberIsTheEpoch", "abc", {1970, 1, 1, 0, 0, 0}, {1970, 1, 1, 1, 0, 0}},
    {"BlanksAndSign", "  -86400", {1969, 12, 31, 0, 0, 0}, {1969, 12, 31, 1, 0, 0}},
    {"LastSecondOfTheYear", "1609459199", {2020, 12, 31, 23, 59, 59}, {2021, 1, 1, 0, 59, 59}},
    {"BeforeSpringChange", "1616893199", {2021, 3, 28, 0, 59, 59}, {2021, 3, 28, 1, 59, 59}},
    {"AfterSpringChange", "1616893200", {2021, 3, 28, 1, 0, 0}, {2021, 3, 28, 3, 0, 0}},
    {"BeforeAutumnChange", "1635641999", {2021, 10, 31, 0, 59, 59}, {2021, 10, 31, 2, 59, 59}},
    {"AfterAutumnChange", "1635642000", {2021, 10, 31, 1, 0, 0}, {2021, 10, 31, 2, 0, 0}},
};

class SGTimeZoneTest : public ZoneTest {};

TEST_P(SGTimeZoneTest, InitFromEpochText) {
    for (const EpochCase& c : kEpochCases) {
        SCOPED_TRACE(c.name);
        SGTime t;
        t.setMillis(777);
        EXPECT_TRUE(t.init(c.text));
        Fields want = inZone(c.utc, c.berlin);
        EXPECT_EQ(fieldsOf(t), want);
        EXPECT_EQ(t.getAmPm(), want.hour < 12 ? 1 : 2);
        EXPECT_EQ(t.getMillis(), 777);

        SGTime updated;
        updated.setAmPm(7);
        updated.updateTime(c.text);
        EXPECT_EQ(fieldsOf(updated), want);
        EXPECT_EQ(updated.getAmPm(), 7);
    }
}

TEST_P(SGTimeZoneTest, UpdateTime2SwitchesToMillisAboveTenBillion) {
    struct Case {
        int64_t value;
        Fields utc, berlin;
    };
    const Case cases[] = {
        {10000000000, {2286, 11, 20, 17, 46, 40}, {2286, 11, 20, 18, 46, 40}},
        {10000000001, {1970, 4, 26, 17, 46, 40}, {1970, 4, 26, 18, 46, 40}},
        {1615112430, {2021, 3, 7, 10, 20, 30}, {2021, 3, 7, 11, 20, 30}},
        {1615112430123, {2021, 3, 7, 10, 20, 30}, {2021, 3, 7, 11, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        SGTime t = makeTime({}, 7, 777);
        t.updateTime2(c.value);
        EXPECT_EQ(fieldsOf(t), inZone(c.utc, c.berlin));
        EXPECT_EQ(t.getAmPm(), 7);
        EXPECT_EQ(t.getMillis(), 777);
    }
}

TEST_P(SGTimeZoneTest, UpdateTime2BeyondTheCalendarLeavesTheValue) {
    SGTime t = makeTime({2021, 3, 7, 10, 20, 30});
    t.updateTime2(INT64_MIN);
    EXPECT_EQ(fieldsOf(t), (Fields{2021, 3, 7, 10, 20, 30}));
}

TEST_P(SGTimeZoneTest, InitReadsTheClockInWholeSeconds) {
    FakeClock clock(1616893200, 999999);
    SGTime t;
    EXPECT_TRUE(t.init());
    EXPECT_EQ(t.getMillis(), 1616893200000);
    Fields want = inZone(Fields{2021, 3, 28, 1, 0, 0}, Fields{2021, 3, 28, 3, 0, 0});
    EXPECT_EQ(fieldsOf(t), want);
    EXPECT_EQ(t.getAmPm(), 1);
    EXPECT_EQ(GetCurMillSecond(), 1616893200000);
}

// The calendar read back as local time must use the summer-time rule of that date, not
// of the moment the question is asked.
TEST_P(SGTimeZoneTest, CurMillSecondOnEachSideOfSummerTimeChanges) {
    const int64_t winterNow = 1609502400;  // 2021-01-01 12:00 UTC
    const int64_t summerNow = 1625140800;  // 2021-07-01 12:00 UTC
    struct Case {
        const char* name;
        Fields local;
        int64_t now;
        int64_t utc, berlin;
    };
    const Case cases[] = {
        {"WinterDayBeforeSpringAskedInSummer", {2021, 3, 27, 12, 0, 0}, summerNow, 1616846400, 1616842800},
        {"SummerDayAfterSpringAskedInWinter", {2021, 3, 29, 12, 0, 0}, winterNow, 1617019200, 1617012000},
        {"SummerDayBeforeAutumnAskedInWinter", {2021, 10, 30, 12, 0, 0}, winterNow, 1635595200, 1635588000},
        {"WinterDayAfterAutumnAskedInSummer", {2021, 11, 1, 12, 0, 0}, summerNow, 1635768000, 1635764400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(c.now);
        SGTime t = makeTime(c.local, 0, 42);
        EXPECT_EQ(t.getCurMillSecond(), inZone(c.utc, c.berlin) * 1000);
        SGTime back;
        back.init(std::to_string(t.getCurMillSecond()));
        EXPECT_EQ(fieldsOf(back), c.local);
    }
}

VELQON_INSTANTIATE_ZONE_TESTS(SGTimeZoneTest);

// Several threads converting at once must not share a broken-down time.
TEST(SGTimeThreadTest, ConcurrentConversionsAgree) {
    ScopedTimeZone zone("Europe/Berlin");
    std::vector<int64_t> epochs;
    for (int64_t s = 1616800000; s < 1616980000; s += 3599) epochs.push_back(s);
    std::vector<Fields> want;
    for (int64_t s : epochs) {
        SGTime t;
        t.init(std::to_string(s));
        want.push_back(fieldsOf(t));
    }
    std::vector<std::thread> threads;
    std::vector<int> mismatches(6, 0);
    for (size_t k = 0; k < mismatches.size(); ++k) {
        threads.emplace_back([&, k] {
            for (int round = 0; round < 20; ++round) {
                for (size_t i = (k * 7) % epochs.size(), n = 0; n < epochs.size(); ++n, i = (i + 1) % epochs.size()) {
                    SGTime t;
                    t.init(std::to_string(epochs[i]));
                    if (!(fieldsOf(t) == want[i]) || t.getCurMillSecond() != epochs[i] * 1000) ++mismatches[k];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

// ---- Updates from texts ----

using TextUpdate = void (SGTime::*)(const std::string&);

struct UpdateCase {
    const char* name;
    TextUpdate update;
    std::string text;
    Fields want;
};

const Fields kStart{2020, 1, 2, 3, 4, 5};

void PrintTo(const UpdateCase& c, std::ostream* os) { printCaseName(c, os); }

class SGTimeUpdateTest : public testing::TestWithParam<UpdateCase> {};

TEST_P(SGTimeUpdateTest, SetsOnlyWhatTheTextHolds) {
    const UpdateCase& c = GetParam();
    SGTime t = makeTime(kStart, 1, 99);
    (t.*c.update)(c.text);
    EXPECT_EQ(fieldsOf(t), c.want);
    EXPECT_EQ(t.getAmPm(), 1);
    EXPECT_EQ(t.getMillis(), 99);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SGTimeUpdateTest,
    testing::Values(
        UpdateCase{"HourMinute", &SGTime::updateDayTime, "7:5", {2020, 1, 2, 7, 5, 5}},
        UpdateCase{"HourWithEmptyMinute", &SGTime::updateDayTime, "12:", {2020, 1, 2, 12, 0, 5}},
        UpdateCase{"NoColonSetsOnlyMinute", &SGTime::updateDayTime, "30", {2020, 1, 2, 3, 30, 5}},
        UpdateCase{"SeveralColonsHourIsPieceBeforeLast", &SGTime::updateDayTime, "1:2:3", {2020, 1, 2, 2, 3, 5}},
        UpdateCase{"UnreadableHourMinuteAreZero", &SGTime::updateDayTime, "x:y", {2020, 1, 2, 0, 0, 5}},
        UpdateCase{"MonthDayYear", &SGTime::updateDayTime2, "3/7/2021", {2021, 3, 7, 3, 4, 5}},
        UpdateCase{"MonthDayOnlyChangesNothing", &SGTime::updateDayTime2, "3/7", kStart},
        UpdateCase{"YearKeepsLow16Bits", &SGTime::updateDayTime2, "1/1/70000", {70000 % 65536, 1, 1, 3, 4, 5}},
        UpdateCase{"DateAndTime", &SGTime::updateDayTime3, "2021-03-07 10:20:30", {2021, 3, 7, 10, 20, 30}},
        UpdateCase{"TwoBlanksSetOnlyTheDate", &SGTime::updateDayTime3, "2021-03-07  10:20:30", {2021, 3, 7, 3, 4, 5}},
        UpdateCase{"ShortDateSetsOnlyTheTime", &SGTime::updateDayTime3, "2021-03 10:20:30", {2020, 1, 2, 10, 20, 30}},
        UpdateCase{"NoBlankChangesNothing", &SGTime::updateDayTime3, "2021-03-07", kStart},
        UpdateCase{"IsoDateClearsTheTime", &SGTime::updateDayTime4, "2021-03-07T10:20:30Z", {2021, 3, 7, 0, 0, 0}},
        UpdateCase{"IsoDateWithBareT", &SGTime::updateDayTime4, "2021-03-07T", {2021, 3, 7, 0, 0, 0}},
        UpdateCase{"IsoShortDateStillClearsTheTime", &SGTime::updateDayTime4, "2021-03T1", {2020, 1, 2, 0, 0, 0}},
        UpdateCase{"IsoWithoutTChangesNothing", &SGTime::updateDayTime4, "2021-03-07", kStart}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Moves ----

using Move = void (SGTime::*)(uint32_t, bool);

struct MoveCase {
    const char* name;
    Fields start;
    Move move;
    uint32_t n;
    bool alsoMillis;
    Fields want;
    int64_t millisChange;
};

constexpr int64_t kDay = 86400000;

void PrintTo(const MoveCase& c, std::ostream* os) { printCaseName(c, os); }

class SGTimeMoveTest : public testing::TestWithParam<MoveCase> {};

TEST_P(SGTimeMoveTest, CarriesAndMillis) {
    const MoveCase& c = GetParam();
    const int64_t startMillis = 1000000000000;
    SGTime t = makeTime(c.start, 1, startMillis);
    (t.*c.move)(c.n, c.alsoMillis);
    EXPECT_EQ(fieldsOf(t), c.want);
    EXPECT_EQ(t.getMillis() - startMillis, c.millisChange);
    EXPECT_EQ(t.getAmPm(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, SGTimeMoveTest,
    testing::Values(
        MoveCase{"DayForwardIntoNewYear", {2021, 12, 31, 10, 0, 0}, &SGTime::moveForwarDay, 1, false, {2022, 1, 1, 10, 0, 0}, 0},
        MoveCase{"DayBackIntoLeapDay", {2024, 3, 1, 10, 0, 0}, &SGTime::movedbackDay, 1, false, {2024, 2, 29, 10, 0, 0}, 0},
        MoveCase{"DayBackIntoFebruary28", {2023, 3, 1, 10, 0, 0}, &SGTime::movedbackDay, 1, true, {2023, 2, 28, 10, 0, 0}, -kDay},
        MoveCase{"Day50WithMillisBeyond32Bits", {2021, 1, 1, 0, 0, 0}, &SGTime::moveForwarDay, 50, true, {2021, 2, 20, 0, 0, 0}, 50 * kDay},
        MoveCase{"SecondForwardCascadesToNewYear", {2021, 12, 31, 23, 59, 59}, &SGTime::moveForwarSec, 1, true, {2022, 1, 1, 0, 0, 0}, 1000},
        MoveCase{"SecondBackCascadesToOldYear", {2022, 1, 1, 0, 0, 0}, &SGTime::movedbackSec, 1, true, {2021, 12, 31, 23, 59, 59}, -1000},
        MoveCase{"SecondBack30At30", {2021, 3, 7, 10, 20, 30}, &SGTime::movedbackSec, 30, false, {2021, 3, 7, 10, 20, 0}, 0},
        MoveCase{"SecondBack31At30", {2021, 3, 7, 10, 20, 30}, &SGTime::movedbackSec, 31, false, {2021, 3, 7, 10, 19, 59}, 0},
        MoveCase{"MinuteBack20At20", {2021, 3, 7, 10, 20, 30}, &SGTime::movedbackMin, 20, true, {2021, 3, 7, 10, 0, 30}, -20 * 60000},
        MoveCase{"MinuteForwardIntoNextHour", {2021, 3, 7, 10, 50, 30}, &SGTime::moveForwarMin, 15, true, {2021, 3, 7, 11, 5, 30}, 15 * 60000},
        MoveCase{"HourBack5At5", {2021, 3, 7, 5, 0, 0}, &SGTime::movedbackHour, 5, false, {2021, 3, 7, 0, 0, 0}, 0},
        MoveCase{"HourBack6At5", {2021, 3, 7, 5, 0, 0}, &SGTime::movedbackHour, 6, true, {2021, 3, 6, 23, 0, 0}, -6 * 3600000LL},
        MoveCase{"HourForwardIntoNextDay", {2021, 2, 28, 22, 0, 0}, &SGTime::moveForwarHour, 3, false, {2021, 3, 1, 1, 0, 0}, 0},
        MoveCase{"MonthForwardWithMillis", {2021, 1, 15, 0, 0, 0}, &SGTime::moveForwarMonth, 1, true, {2021, 2, 15, 0, 0, 0}, 31 * kDay},
        MoveCase{"MonthBackWithMillis", {2021, 3, 15, 0, 0, 0}, &SGTime::movedbackMonth, 1, true, {2021, 2, 15, 0, 0, 0}, -28 * kDay},
        MoveCase{"MonthForwardOverYearEnd", {2021, 11, 15, 0, 0, 0}, &SGTime::moveForwarMonth, 3, true, {2022, 2, 15, 0, 0, 0}, (30 + 31 + 31) * kDay},
        MoveCase{"MonthBackOverYearStart", {2021, 2, 15, 0, 0, 0}, &SGTime::movedbackMonth, 3, true, {2020, 11, 15, 0, 0, 0}, -(31 + 31 + 30) * kDay},
        MoveCase{"MonthBackByItsOwnNumber", {2021, 3, 15, 0, 0, 0}, &SGTime::movedbackMonth, 3, false, {2020, 12, 15, 0, 0, 0}, 0},
        MoveCase{"MonthMoveKeepsTheDay", {2021, 1, 31, 0, 0, 0}, &SGTime::moveForwarMonth, 1, false, {2021, 2, 31, 0, 0, 0}, 0},
        MoveCase{"YearCounts365DaysOverLeapDay", {2023, 6, 1, 0, 0, 0}, &SGTime::moveForwarYear, 1, true, {2024, 6, 1, 0, 0, 0}, 365 * kDay},
        MoveCase{"YearBack", {2024, 6, 1, 0, 0, 0}, &SGTime::movedbackYear, 2, true, {2022, 6, 1, 0, 0, 0}, -2 * 365 * kDay},
        // Counts that need more than one carry are carried in full.
        MoveCase{"Seconds3700", {2021, 3, 7, 23, 0, 0}, &SGTime::moveForwarSec, 3700, false, {2021, 3, 8, 0, 1, 40}, 0},
        MoveCase{"HoursBack49", {2021, 3, 3, 1, 0, 0}, &SGTime::movedbackHour, 49, false, {2021, 3, 1, 0, 0, 0}, 0},
        MoveCase{"Months25", {2021, 3, 1, 0, 0, 0}, &SGTime::moveForwarMonth, 25, false, {2023, 4, 1, 0, 0, 0}, 0},
        MoveCase{"MonthsBack14", {2021, 3, 1, 0, 0, 0}, &SGTime::movedbackMonth, 14, false, {2020, 1, 1, 0, 0, 0}, 0},
        MoveCase{"Days400", {2021, 1, 1, 0, 0, 0}, &SGTime::moveForwarDay, 400, false, {2022, 2, 5, 0, 0, 0}, 0},
        MoveCase{"DaysBack400", {2022, 2, 5, 0, 0, 0}, &SGTime::movedbackDay, 400, false, {2021, 1, 1, 0, 0, 0}, 0},
        MoveCase{"DaysOverTwoLeapCycles", {2000, 1, 1, 0, 0, 0}, &SGTime::moveForwarDay, 2 * 146097 + 1, false, {2800, 1, 2, 0, 0, 0}, 0},
        MoveCase{"DaysBackOverTwoLeapCycles", {2800, 1, 2, 0, 0, 0}, &SGTime::movedbackDay, 2 * 146097 + 1, false, {2000, 1, 1, 0, 0, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
