/*
 * Converts between epoch counts, texts and a broken-down local date-time, and does calendar
 * arithmetic on the latter. Epoch input goes through setCalendarFromEpoch and text input through
 * readLeadingInt; both end in 16-bit members, which the formatters read. A move changes one member
 * and passes its overflow up the chain from seconds through minutes, hours, days and months to
 * years. The millisecond count is shifted once, by the move first called; the carries run with
 * alsoMillis false, so no span is counted twice.
 */
#include "core/foundation/SGTime.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <tuple>

#include "core/foundation/KZBUtils.h"
#include "core/foundation/SystemClock.h"

namespace {

constexpr int64_t kMillisPerDay = 86400000;
// 400 Gregorian years repeat exactly: this many days, this many months.
constexpr int64_t kDaysPer400Years = 146097;
constexpr uint32_t kMonthsPer400Years = 4800;

// Leading white space, an optional sign, then digits; no digits read as 0.
long long readLeadingInt(const std::string& text) { return strtoll(text.c_str(), nullptr, 10); }

// Keeps the low 16 bits, so a number outside 0 to 65535 wraps instead of being refused: 70000
// becomes 4464 and -1 becomes 65535.
uint16_t low16(long long value) { return static_cast<uint16_t>(value); }

// An epoch text as seconds: a millisecond text (13 characters or more) loses the
// characters from position 10 on, up to 13 of them.
int64_t epochSecondsOfText(std::string text) {
    // "1614978424123" becomes "1614978424", the same moment in whole seconds.
    if (text.size() >= 13) text.erase(10, 13);
    return readLeadingInt(text);
}

// Returns a reference, so both the names and the empty text must outlive the call; that is why
// they are static here and in the callers.
const std::string& monthName(const std::array<std::string, 12>& names, int month) {
    static const std::string empty;
    return month >= 1 && month <= 12 ? names[month - 1] : empty;
}

// Days of the n months starting with `month` of `year` (forward) or of the n months
// before it (backward), each in its own year.
int64_t daysOfMonthsPassed(int month, int year, uint32_t n, bool forward) {
    // Whole 400-year cycles are added in one multiplication, which leaves at most 4799 months to
    // walk. Two months forward from January 2021 give 31 + 28 = 59 days.
    int64_t days = static_cast<int64_t>(n / kMonthsPer400Years) * kDaysPer400Years;
    for (uint32_t i = 0; i < n % kMonthsPer400Years; ++i) {
        if (forward) {
            days += getDaysByMonth(month, year);
            if (month >= 12) {
                month = 1;
                ++year;
            } else {
                ++month;
            }
        } else {
            // Going back, the month is stepped before its days are added, because the starting
            // month itself is not passed over: one month back from March 2021 adds February's 28
            // days.
            if (month <= 1) {
                month = 12;
                --year;
            } else {
                --month;
            }
            days += getDaysByMonth(month, year);
        }
    }
    return days;
}

}  // namespace

std::vector<std::string> split(std::string text, std::string sep) {
    return KZBUtils::split(std::move(text), std::move(sep));
}

std::string getStringByInt(int value) { return std::to_string(value); }
// With overloads for both long and long long, an int64_t finds an exact match whichever of the two
// types the platform uses for it.
std::string getStringByInt(long value) { return std::to_string(value); }
std::string getStringByInt(long long value) { return std::to_string(value); }

std::string fillStringByInt(uint16_t value) {
    return value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}

std::string getMonthEnglish(int month) {
    static const std::array<std::string, 12> names = {"January", "February", "March",     "April",
                                                      "May",     "June",     "July",      "August",
                                                      "September", "October", "November", "December"};
    return monthName(names, month);
}

std::string getMonthEnglish2(int month) {
    static const std::array<std::string, 12> names = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",
                                                      "MAY",     "JUNE",     "JULY",      "AUGUST",
                                                      "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
    return monthName(names, month);
}

std::string getMonthDefault(int month) {
    static const std::array<std::string, 12> names = {"Jan", "Feb",  "Mar", "Apr", "May", "June",
                                                      "July", "Aug", "Sept", "Oct", "Nov", "Dec"};
    return monthName(names, month);
}

int caculateWeekDay(int year, int month, int day) {
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year, where it shifts no later month.
    if (month == 1 || month == 2) {
        month += 12;
        year -= 1;
    }
    // The division 3 * (month + 1) / 5 must stay an integer one, since its rounding models the
    // uneven month lengths. For 5 March 2021 the sum is 5 + 6 + 2 + 2021 + 505 - 20 + 5 = 2524,
    // and 2524 % 7 = 4, a Friday.
    return (day + 2 * month + 3 * (month + 1) / 5 + year + year / 4 - year / 100 + year / 400) % 7;
}

// 2024 passes the first test; 1900 fails both; 2000 passes only through the 400-year rule.
bool judgmentLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int getDaysByMonth(int month, int year) {
    switch (month) {
        case 1: case 3: case 5: case 7: case 8: case 10: case 12:
            return 31;
        case 4: case 6: case 9: case 11:
            return 30;
        case 2:
            return judgmentLeapYear(year) ? 29 : 28;
        default:
            return 0;
    }
}

int compareTime(const SGTime* a, const SGTime* b) {
    // Tuples compare year first, then month, then day, so 31 December 2020 is earlier than 1
    // January 2021. The sign is the reverse of the strcmp convention, which matters when this is
    // used for sorting.
    auto da = std::make_tuple(a->getYear(), a->getMonth(), a->getDay());
    auto db = std::make_tuple(b->getYear(), b->getMonth(), b->getDay());
    return da < db ? 1 : (da > db ? -1 : 0);
}

int compareTimeMonth(const SGTime* a, const SGTime* b) {
    auto ma = std::make_pair(a->getYear(), a->getMonth());
    auto mb = std::make_pair(b->getYear(), b->getMonth());
    return ma < mb ? 1 : (ma > mb ? -1 : 0);
}

// The cast comes before the multiplication so that the product is computed in 64 bits even where
// tv_sec is narrower.
int64_t GetCurMillSecond() { return static_cast<int64_t>(SystemClock::current().now().tv_sec) * 1000; }

// ---- SGTime: creation and conversions ----

SGTime* SGTime::create() {
    // The smart pointer owns the value until init has succeeded, so the null path frees it;
    // release then hands ownership to the caller.
    auto value = std::make_unique<SGTime>();
    return value->init() ? value.release() : nullptr;
}

SGTime* SGTime::create(const std::string& epochText) {
    auto value = std::make_unique<SGTime>();
    return value->init(epochText) ? value.release() : nullptr;
}

void SGTime::copyTime(SGTime* dest, const SGTime* src) {
    if (dest) *dest = *src;
}

bool SGTime::setCalendarFromEpoch(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    // A time beyond the broken-down year's range leaves the value as it was.
    if (!localtime_r(&t, &local)) return false;
    // tm_year counts from 1900 and tm_mon from 0. The LL suffix makes the sum 64 bits wide,
    // because a tm_year near the top of int would overflow in plain int arithmetic.
    m_year = low16(local.tm_year + 1900LL);
    m_month = low16(local.tm_mon + 1);
    m_day = low16(local.tm_mday);
    m_hour = low16(local.tm_hour);
    m_minute = low16(local.tm_min);
    m_second = low16(local.tm_sec);
    return true;
}

void SGTime::setAmPmFromHour() { m_amPm = m_hour < 12 ? 1 : 2; }

bool SGTime::init(const std::string& epochText) {
    if (setCalendarFromEpoch(epochSecondsOfText(epochText))) setAmPmFromHour();
    return true;
}

bool SGTime::init() {
    // The clock is read once, so m_millis and the calendar members describe the same second.
    int64_t seconds = SystemClock::current().now().tv_sec;
    m_millis = seconds * 1000;
    if (setCalendarFromEpoch(seconds)) setAmPmFromHour();
    return true;
}

void SGTime::updateTime(const std::string& epochText) { setCalendarFromEpoch(epochSecondsOfText(epochText)); }

void SGTime::updateTime2(int64_t epoch) {
    // As seconds the limit lies in the year 2286, as milliseconds about 115 days after the start
    // of 1970. A millisecond count from before that point is therefore taken as seconds.
    setCalendarFromEpoch(epoch > 10000000000LL ? epoch / 1000 : epoch);
}

// Undoes the offsets of setCalendarFromEpoch. mktime also normalises members that are out of
// range, so 31 February 2021, which a month move can leave behind, is read as 3 March 2021; the
// members themselves do not change.
int64_t SGTime::getCurMillSecond() const {
    struct tm local {};
    local.tm_year = m_year - 1900;
    local.tm_mon = m_month - 1;
    local.tm_mday = m_day;
    local.tm_hour = m_hour;
    local.tm_min = m_minute;
    local.tm_sec = m_second;
    // The zone's rules for that date decide summer time, not the present moment's.
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local)) * 1000;
}

// ---- SGTime: updates from texts ----

void SGTime::updateDayTime(const std::string& text) {
    std::string collected;
    for (char c : text) {
        if (c == ':') {
            // Runs at each colon, so a later one overwrites the hour: "1:21:07" ends with hour 21
            // and minute 7.
            m_hour = low16(readLeadingInt(collected));
            collected.clear();
        } else {
            collected.push_back(c);
        }
    }
    m_minute = low16(readLeadingInt(collected));
}

void SGTime::updateDayTime2(const std::string& text) {
    std::vector<std::string> pieces = split(text, "/");
    if (pieces.size() < 3) return;
    // The numbers are stored as read, without a range check; pieces after the third are ignored.
    m_month = low16(readLeadingInt(pieces[0]));
    m_day = low16(readLeadingInt(pieces[1]));
    m_year = low16(readLeadingInt(pieces[2]));
}

void SGTime::setDateFromText(const std::string& yearMonthDay) {
    std::vector<std::string> date = split(yearMonthDay, "-");
    if (date.size() < 3) return;
    m_year = low16(readLeadingInt(date[0]));
    m_month = low16(readLeadingInt(date[1]));
    m_day = low16(readLeadingInt(date[2]));
}

void SGTime::updateDayTime3(const std::string& text) {
    // Two spaces between date and time make the second piece empty, and then only the date is set.
    std::vector<std::string> pieces = split(text, " ");
    if (pieces.size() < 2) return;
    setDateFromText(pieces[0]);
    std::vector<std::string> time = split(pieces[1], ":");
    if (time.size() >= 3) {
        m_hour = low16(readLeadingInt(time[0]));
        m_minute = low16(readLeadingInt(time[1]));
        // Reading stops at the first character that is not a digit, so "04.250" gives second 4.
        m_second = low16(readLeadingInt(time[2]));
    }
}

void SGTime::updateDayTime4(const std::string& text) {
    std::vector<std::string> pieces = split(text, "T");
    if (pieces.size() < 2) return;
    setDateFromText(pieces[0]);
    // The time is cleared even when the text before "T" has too few pieces and the date stays as
    // it was.
    m_hour = 0;
    m_minute = 0;
    m_second = 0;
}

std::string SGTime::getprimeString() const {
    if (m_amPm == 1) return "AM";
    if (m_amPm == 2) return "PM";
    return "";
}

int SGTime::getWeekDay() const { return caculateWeekDay(m_year, m_month, m_day); }

// ---- SGTime: moves ----
// Each member moves by n and hands what overflows to the next larger member. Counts that
// need more than one carry are carried in full, so 90 seconds forward is 1 min 30 s.

void SGTime::shiftMillis(uint64_t span, bool forward) {
    // Unsigned so that absurd counts wrap instead of overflowing.
    uint64_t millis = static_cast<uint64_t>(m_millis);
    // The cast back restores the sign: 0 less 1000 wraps to 2^64 - 1000 and is stored as -1000.
    m_millis = static_cast<int64_t>(forward ? millis + span : millis - span);
}

void SGTime::moveForwarYear(uint32_t n, bool alsoMillis) {
    m_year = low16(m_year + static_cast<long long>(n));
    if (alsoMillis) shiftMillis(uint64_t{n} * 365 * kMillisPerDay, true);
}

void SGTime::movedbackYear(uint32_t n, bool alsoMillis) {
    // The year wraps at 16 bits: 2021 less 3000 is -979, stored as 64557.
    m_year = low16(m_year - static_cast<long long>(n));
    if (alsoMillis) shiftMillis(uint64_t{n} * 365 * kMillisPerDay, false);
}

void SGTime::moveForwarMonth(uint32_t n, bool alsoMillis) {
    // The span has to be measured before m_month and m_year change, because daysOfMonthsPassed
    // counts from the starting month.
    if (alsoMillis) shiftMillis(static_cast<uint64_t>(daysOfMonthsPassed(m_month, m_year, n, true)) * kMillisPerDay, true);
    // November plus 3 gives 14; less 1 is 13, so one year is carried and 13 % 12 + 1 = 2 is
    // February. Without the subtraction, a total of 24 would give month 0 instead of December.
    uint64_t total = uint64_t{m_month} + n;
    if (total <= 12) {
        m_month = low16(total);
        return;
    }
    total -= 1;  // months counted from 0
    moveForwarYear(static_cast<uint32_t>(total / 12), false);
    m_month = low16(total % 12 + 1);
}

void SGTime::movedbackMonth(uint32_t n, bool alsoMillis) {
    if (alsoMillis) shiftMillis(static_cast<uint64_t>(daysOfMonthsPassed(m_month, m_year, n, false)) * kMillisPerDay, false);
    // Strictly less, so the month never drops to 0; n equal to m_month goes on to December of the
    // year before.
    if (n < m_month) {
        m_month = low16(m_month - n);
        return;
    }
    // Counts the months to go back from December of the previous year. March less 5 gives 2: one
    // year back, and 12 - 2 = 10 is October.
    uint32_t beyond = n - m_month;
    movedbackYear(beyond / 12 + 1, false);
    m_month = low16(12 - beyond % 12);
}

void SGTime::moveForwarDay(uint32_t n, bool alsoMillis) {
    if (alsoMillis) shiftMillis(uint64_t{n} * kMillisPerDay, true);
    int64_t day = int64_t{m_day} + n;
    // Takes out whole 400-year cycles at once, which keeps the loop below to about 4800 months
    // however large n is.
    if (m_month >= 1 && m_month <= 12 && day > kDaysPer400Years) {
        // Subtracting 1 keeps the remaining day at 1 or more: day 146098 becomes day 1, 400 years
        // later.
        int64_t cycles = (day - 1) / kDaysPer400Years;
        day -= cycles * kDaysPer400Years;
        moveForwarYear(static_cast<uint32_t>(cycles * 400), false);
    }
    for (;;) {
        // 30 January 2021 plus 5 days starts as day 35; less January's 31 it becomes 4 February. A
        // day beyond the month's end is also resolved here, so 31 February 2021 plus 1 day is 4
        // March. A month outside 1-12 has 0 days, so that pass only steps the month on.
        int days = getDaysByMonth(m_month, m_year);
        if (day <= days) break;
        day -= days;
        moveForwarMonth(1, false);
    }
    m_day = low16(day);
}

void SGTime::movedbackDay(uint32_t n, bool alsoMillis) {
    if (alsoMillis) shiftMillis(uint64_t{n} * kMillisPerDay, false);
    // Signed, because the result may be zero or negative; day 0 stands for the last day of the
    // previous month.
    int64_t day = int64_t{m_day} - n;
    if (m_month >= 1 && m_month <= 12 && day < -kDaysPer400Years) {
        int64_t cycles = -day / kDaysPer400Years;
        day += cycles * kDaysPer400Years;
        movedbackYear(static_cast<uint32_t>(cycles * 400), false);
    }
    while (day < 1) {
        // The month moves first, since the days borrowed are those of the month being entered: 1
        // March 2021 less 1 day is day 0, then February, then 0 + 28 = 28.
        movedbackMonth(1, false);
        day += getDaysByMonth(m_month, m_year);
    }
    m_day = low16(day);
}

namespace {

// Forward: the new value and the count of carries.
std::pair<uint16_t, uint64_t> clockForward(uint16_t value, uint32_t n, uint32_t base) {
    // Second 50 plus 90 is 140, which gives 20 and 2 carries. A stored value at or above base is
    // brought into range as well, even with n 0.
    uint64_t total = uint64_t{value} + n;
    if (total < base) return {low16(total), 0};
    return {low16(total % base), total / base};
}

// Backward: the new value and the count of borrows.
std::pair<uint16_t, uint64_t> clockBack(uint16_t value, uint32_t n, uint32_t base) {
    if (n <= value) return {low16(value - n), 0};
    // Division rounded up gives the fewest borrows that keep the result from going negative.
    // Minute 5 back 130: (125 + 59) / 60 = 3 borrows, and 5 + 180 - 130 = 55.
    uint64_t borrows = (uint64_t{n} - value + base - 1) / base;
    return {low16(value + borrows * base - n), borrows};
}

}  // namespace

void SGTime::moveClockMember(uint16_t SGTime::*member, uint32_t base, uint64_t unitMillis, Move carry,
                             uint32_t n, bool alsoMillis, bool forward) {
    // Shifts by the full n before any carry, so m_millis already includes what the larger members
    // are about to take over.
    if (alsoMillis) shiftMillis(uint64_t{n} * unitMillis, forward);
    auto [value, carries] = forward ? clockForward(this->*member, n, base) : clockBack(this->*member, n, base);
    this->*member = value;
    // The carry count fits 32 bits: even the largest n with the smallest base, 24, gives about 179
    // million.
    if (carries) (this->*carry)(static_cast<uint32_t>(carries), false);
}

void SGTime::moveForwarHour(uint32_t n, bool alsoMillis) {
    // Days are taken as 24 hours on the wall clock without asking the time zone. After a move
    // across a daylight-saving change, m_millis and getCurMillSecond can therefore differ by the
    // length of the change.
    moveClockMember(&SGTime::m_hour, 24, 3600000, &SGTime::moveForwarDay, n, alsoMillis, true);
}

void SGTime::movedbackHour(uint32_t n, bool alsoMillis) {
    moveClockMember(&SGTime::m_hour, 24, 3600000, &SGTime::movedbackDay, n, alsoMillis, false);
}

void SGTime::moveForwarMin(uint32_t n, bool alsoMillis) {
    moveClockMember(&SGTime::m_minute, 60, 60000, &SGTime::moveForwarHour, n, alsoMillis, true);
}

void SGTime::movedbackMin(uint32_t n, bool alsoMillis) {
    moveClockMember(&SGTime::m_minute, 60, 60000, &SGTime::movedbackHour, n, alsoMillis, false);
}

void SGTime::moveForwarSec(uint32_t n, bool alsoMillis) {
    // 23:59:30 plus 90 seconds: the second becomes 0 with 2 carries, the minute 61 becomes 1 with
    // 1 carry, the hour 24 becomes 0 with 1 carry, and the result is 00:01:00 on the next day.
    moveClockMember(&SGTime::m_second, 60, 1000, &SGTime::moveForwarMin, n, alsoMillis, true);
}

void SGTime::movedbackSec(uint32_t n, bool alsoMillis) {
    moveClockMember(&SGTime::m_second, 60, 1000, &SGTime::movedbackMin, n, alsoMillis, false);
}

// ---- SGTime: text formats ----

std::string SGTime::getYearString() const { return getStringByInt(static_cast<int>(m_year)); }
std::string SGTime::getMonthString() const { return fillStringByInt(m_month); }
std::string SGTime::getDayString() const { return fillStringByInt(m_day); }
std::string SGTime::getHourString() const { return fillStringByInt(m_hour); }
std::string SGTime::getMinuteString() const { return fillStringByInt(m_minute); }
// The remainder is padded too, so 2005 gives "05" and 2100 gives "00".
std::string SGTime::getDefaultYearString() const { return fillStringByInt(low16(m_year % 100)); }
std::string SGTime::getSecString() const { return fillStringByInt(m_second); }

// Month and day are padded, so these texts sort in date order as long as the years have four
// digits.
std::string SGTime::getString() const { return getYearString() + "-" + getMonthString() + "-" + getDayString(); }

std::string SGTime::getDayTime() const { return getHourString() + ":" + getMinuteString(); }

std::string SGTime::getAllString() const {
    return getDayTime() + " " + getMonthString() + "/" + getDayString() + "/" + getYearString();
}

std::string SGTime::getDefaultString() const {
    return getMonthString() + "/" + getDayString() + "/" + getDefaultYearString();
}

std::string SGTime::getAllDefaultString() const { return getDefaultString() + " " + getDayTime(); }

int SGTime::getDaysOfMonth() const { return getDaysByMonth(m_month, m_year); }

std::string SGTime::getAllTimeString5() const {
    return getYearString() + "-" + getMonthString() + "-" + getDayString() + getHourString();
}

std::string SGTime::pmHourString() const {
    // Meant for hours from 12 on: 12 stays "12" and 13 becomes "01". Callers choose it by m_amPm
    // 2, so that mark has to agree with the hour.
    return fillStringByInt(m_hour == 12 ? uint16_t{12} : low16(m_hour - 12));
}

std::string SGTime::getDayTime2() {
    // Refreshing the mark first makes the branch below match the hour after moves and text
    // updates, which leave m_amPm alone; this write is why the method is not const.
    setAmPmFromHour();
    // Morning hours keep their 24-hour form, so five past midnight reads "00:05 AM".
    if (m_amPm == 1) return getHourString() + ":" + getMinuteString() + " AM";
    return pmHourString() + ":" + getMinuteString() + " PM";
}

std::string SGTime::getDefaultPrimeTime() const {
    std::string text = getEnglishMonthString() + " " + getDayString() + ", ";
    // The method is const and trusts the stored mark, so the hour and m_amPm must already agree
    // when it is called.
    if (m_amPm == 1) text += getHourString() + ":" + getMinuteString() + " am";
    else if (m_amPm == 2) text += pmHourString() + ":" + getMinuteString() + " pm";
    return text;
}

std::string SGTime::getEnglishMonthString() const { return getMonthEnglish(m_month); }

std::string SGTime::getDefaultAllTime() const {
    return getDefaultString() + " " + getDayTime() + ":" + getSecString();
}

std::string SGTime::getAllTimeString() const {
    return getYearString() + "/" + getMonthString() + "/" + getDayString() + " " + getDayTime() + ":" +
           getSecString();
}

std::string SGTime::getAllTimeString2() {
    // getDayTime2 writes m_amPm, but no other operand reads it, so the order in which the operands
    // are evaluated does not affect the text.
    return getDayTime2() + " " + getWeekDayString() + ", " + getMonthEnglish2(m_month) + getDayString() +
           getYearString();
}

std::string SGTime::getWeekDayString() const {
    static const std::array<std::string, 7> names = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                                     "THURSDAY", "FRIDAY", "SATURDAY"};
    int w = getWeekDay();
    // The names start with Sunday while getWeekDay starts with Monday, so each day moves up by one
    // and 6 wraps to 0: Friday's 4 becomes index 5.
    int index = w == 6 ? 0 : w + 1;
    return index >= 0 && index < 7 ? names[index] : "";
}

std::string SGTime::getAllTimeString3() const {
    return getMonthString() + "/" + getDayString() + "/" + getYearString() + " " + getDayTime() + ":" +
           getSecString();
}

std::string SGTime::getAllTimeString4() const { return getDefaultAllTime(); }
