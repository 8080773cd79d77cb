#pragma once

#include <cstdint>
#include <ostream>

#include "core/foundation/SGTime.h"

// The calendar members of an SGTime as one comparable value, for tables.
struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool operator==(const Fields&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute << ":"
              << f.second;
}

inline Fields fieldsOf(const SGTime& t) {
    return {t.getYear(), t.getMonth(), t.getDay(), t.getHour(), t.getMinute(), t.getSecond()};
}

inline SGTime makeTime(const Fields& f, uint16_t amPm = 0, int64_t millis = 0) {
    SGTime t;
    t.setYear(static_cast<uint16_t>(f.year));
    t.setMonth(static_cast<uint16_t>(f.month));
    t.setDay(static_cast<uint16_t>(f.day));
    t.setHour(static_cast<uint16_t>(f.hour));
    t.setMinute(static_cast<uint16_t>(f.minute));
    t.setSecond(static_cast<uint16_t>(f.second));
    t.setAmPm(amPm);
    t.setMillis(millis);
    return t;
}
