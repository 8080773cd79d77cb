#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SGTime;

// ---- Calendar helpers shared by SGTime and its formatters ----

// Splits text at every sep, left to right. Consecutive separators and a trailing one
// give empty pieces; the list is never empty. An empty sep gives the whole text.
std::vector<std::string> split(std::string text, std::string sep);

// Decimal text of a number.
std::string getStringByInt(int value);
std::string getStringByInt(long value);
std::string getStringByInt(long long value);

// Decimal text with a leading "0" below 10 ("07", "10", "123").
std::string fillStringByInt(uint16_t value);

// Month names for months 1-12 ("January", "JANUARY", "Jan"/"June"/"July"/"Sept");
// the empty text for any other month.
std::string getMonthEnglish(int month);
std::string getMonthEnglish2(int month);
std::string getMonthDefault(int month);

// Weekday of a Gregorian date: 0 Monday ... 6 Sunday.
int caculateWeekDay(int year, int month, int day);

bool judgmentLeapYear(int year);

// Days in a month (28-31); 0 when month is outside 1-12.
int getDaysByMonth(int month, int year);

// Compares the dates (not the times of day) of a and b, neither null: 1 when a is
// earlier, -1 when later, 0 on the same date. compareTimeMonth looks at year and month.
int compareTime(const SGTime* a, const SGTime* b);
int compareTimeMonth(const SGTime* a, const SGTime* b);

// The present moment in whole seconds × 1000 (the clock seam SystemClock).
int64_t GetCurMillSecond();

// A local calendar date-time kept beside a count of epoch milliseconds. The two are
// independent: only init(), copyTime, setMillis and the moves asked to do so write
// m_millis. A value belongs to one thread at a time; conversions share no state, so
// different values may be used on different threads at once.
//
// Not meant as a base class: the destructor is not virtual.
class SGTime final {
public:
    SGTime() = default;

    // A new heap value set to now (or from an epoch text); the caller owns it and
    // releases it with delete. Never null in practice.
    static SGTime* create();
    static SGTime* create(const std::string& epochText);

    // Copies every member of src (not null) into dest; a null dest does nothing.
    static void copyTime(SGTime* dest, const SGTime* src);

    // Does nothing; release a heap value with delete.
    void Destory() {}

    // Sets the calendar from an epoch-seconds text, or an epoch-milliseconds text of 13
    // characters or more (only its first 10 are read). Unreadable text reads as 0;
    // m_millis is left alone. Always true.
    virtual bool init(const std::string& epochText);
    // Sets the value to the present second in local time, m_millis included. Always true.
    virtual bool init();

    // As init(text), without touching m_amPm.
    void updateTime(const std::string& epochText);
    // Calendar from epoch seconds, or milliseconds when above 10000000000; m_amPm and
    // m_millis are left alone.
    void updateTime2(int64_t epoch);
    // The text updates leave m_amPm and m_millis alone; numbers that do not read are 0.
    // "H:M": the hour from the piece before the last ":", the minute from the rest (a
    // text without ":" sets only the minute).
    void updateDayTime(const std::string& text);
    // "month/day/year"; fewer pieces change nothing.
    void updateDayTime2(const std::string& text);
    // "year-month-day hour:minute:second"; date and time are each set only when whole.
    void updateDayTime3(const std::string& text);
    // The date before "T" of an ISO 8601 date-time; the time of day becomes 00:00:00.
    // A text without "T" changes nothing.
    void updateDayTime4(const std::string& text);

    // "AM" for m_amPm 1, "PM" for 2, else the empty text.
    std::string getprimeString() const;
    // 0 Monday ... 6 Sunday.
    int getWeekDay() const;

    // The moves: shift one calendar member by n, carrying into (or borrowing from) the
    // larger members. A month or year move keeps m_day as it is (31 January + 1 month is
    // 31 February). With alsoMillis, m_millis moves by the span passed over (years count
    // 365 days). m_amPm is never changed.
    void moveForwarYear(uint32_t n, bool alsoMillis);
    void movedbackYear(uint32_t n, bool alsoMillis);
    void moveForwarMonth(uint32_t n, bool alsoMillis);
    void movedbackMonth(uint32_t n, bool alsoMillis);
    void moveForwarDay(uint32_t n, bool alsoMillis);
    void movedbackDay(uint32_t n, bool alsoMillis);
    void moveForwarHour(uint32_t n, bool alsoMillis);
    void movedbackHour(uint32_t n, bool alsoMillis);
    void moveForwarMin(uint32_t n, bool alsoMillis);
    void movedbackMin(uint32_t n, bool alsoMillis);
    void moveForwarSec(uint32_t n, bool alsoMillis);
    void movedbackSec(uint32_t n, bool alsoMillis);

    // The calendar members read as local time, in epoch milliseconds; the zone's rules
    // decide daylight-saving time for that date. m_millis is not read.
    int64_t getCurMillSecond() const;

    // ---- Text formats: one member each, two digits where the member is below 10 ----
    std::string getYearString() const;         // "2021"
    std::string getMonthString() const;        // "03"
    std::string getDayString() const;          // "07"
    std::string getHourString() const;         // "09"
    std::string getMinuteString() const;       // "05"
    std::string getDefaultYearString() const;  // "21"
    std::string getSecString() const;          // "04"

    // ---- Text formats: combinations (examples for 5 March 2021, a Friday, 21:07:04) ----
    std::string getString() const;              // "2021-03-05"
    std::string getDayTime() const;             // "21:07"
    std::string getAllString() const;           // "21:07 03/05/2021"
    std::string getDefaultString() const;       // "03/05/21"
    std::string getAllDefaultString() const;    // "03/05/21 21:07"
    std::string getAllTimeString5() const;      // "2021-03-0521" (the hourly folder name)
    std::string getEnglishMonthString() const;  // "March"
    std::string getWeekDayString() const;       // "FRIDAY"
    std::string getDefaultAllTime() const;      // "03/05/21 21:07:04"
    std::string getAllTimeString() const;       // "2021/03/05 21:07:04"
    std::string getAllTimeString3() const;      // "03/05/2021 21:07:04"
    std::string getAllTimeString4() const;      // "03/05/21 21:07:04"
    // "09:07 PM"; first sets m_amPm from the hour.
    std::string getDayTime2();
    // "09:07 PM FRIDAY, MARCH052021"; sets m_amPm as getDayTime2 does.
    std::string getAllTimeString2();
    // "March 05, 09:07 pm" by the stored m_amPm (not recomputed); with m_amPm 0 the
    // text ends after "March 05, ".
    std::string getDefaultPrimeTime() const;

    // Days in the value's month; 0 when the month is outside 1-12.
    int getDaysOfMonth() const;

    int64_t getMillis() const { return m_millis; }
    void setMillis(int64_t millis) { m_millis = millis; }
    uint16_t getYear() const { return m_year; }
    void setYear(uint16_t year) { m_year = year; }
    uint16_t getMonth() const { return m_month; }
    void setMonth(uint16_t month) { m_month = month; }
    uint16_t getDay() const { return m_day; }
    void setDay(uint16_t day) { m_day = day; }
    uint16_t getHour() const { return m_hour; }
    void setHour(uint16_t hour) { m_hour = hour; }
    uint16_t getMinute() const { return m_minute; }
    void setMinute(uint16_t minute) { m_minute = minute; }
    uint16_t getSecond() const { return m_second; }
    void setSecond(uint16_t second) { m_second = second; }
    // 1 before noon, 2 from noon on, 0 until first set.
    uint16_t getAmPm() const { return m_amPm; }
    void setAmPm(uint16_t amPm) { m_amPm = amPm; }

private:
    bool setCalendarFromEpoch(int64_t seconds);
    void setAmPmFromHour();
    // "year-month-day"; fewer pieces leave the date alone.
    void setDateFromText(const std::string& yearMonthDay);
    // The hour on the 12-hour clock as the PM texts write it ("12" at noon, "01" at 13).
    std::string pmHourString() const;
    void shiftMillis(uint64_t span, bool forward);
    using Move = void (SGTime::*)(uint32_t, bool);
    // Hours, minutes and seconds share one rule: a clock of `base` units that carries
    // into (or borrows from) the next larger member through `carry`.
    void moveClockMember(uint16_t SGTime::*member, uint32_t base, uint64_t unitMillis, Move carry, uint32_t n,
                         bool alsoMillis, bool forward);

    int64_t m_millis = 0;
    uint16_t m_year = 0;
    uint16_t m_month = 0;
    uint16_t m_day = 0;
    uint16_t m_hour = 0;
    uint16_t m_minute = 0;
    uint16_t m_second = 0;
    uint16_t m_amPm = 0;
};
