/*
 * Turns clock readings and epoch counts into text. The public overloads choose a time and a zone
 * and end in formatMillis; second counts go through formatSeconds first, to be scaled to
 * milliseconds. Overloads without a time argument read SystemClock once per call, so the seconds
 * and milliseconds of one text belong to the same instant.
 */
#include "core/foundation/PelTimestamp.h"

#include <cstdio>
#include <ctime>

#include "core/foundation/SystemClock.h"

namespace Pel {
namespace {

enum class Zone { Local, Utc };

// The digits go into the format before strftime runs, so 1700000000045 puts "045" in place of each
// "%s" and hands 1700000000 to the calendar conversion. The digits hold no '%', so searching on
// from the replaced spot ends.
std::string formatMillis(std::string format, long long millis, Zone zone) {
    char digits[16];
    snprintf(digits, sizeof digits, "%03d", static_cast<int>(millis % 1000));
    // "%s" would be epoch seconds to strftime; here it means the milliseconds.
    for (size_t at = format.find("%s"); at != std::string::npos; at = format.find("%s", at))
        format.replace(at, 2, digits);

    time_t seconds = static_cast<time_t>(millis / 1000);
    struct tm broken {};
    bool ok = zone == Zone::Local ? localtime_r(&seconds, &broken) != nullptr
                                  : gmtime_r(&seconds, &broken) != nullptr;
    if (!ok || format.empty()) return "";
    char text[80];
    // strftime returns 0 when the text and its terminator don't fit, and leaves the array
    // unspecified; taking exactly n characters then gives an empty text.
    size_t n = strftime(text, sizeof text, format.c_str(), &broken);
    return std::string(text, n);
}

std::string formatSeconds(std::string format, long seconds, Zone zone) {
    long long millis = 0;
    // No calendar holds such a second; the multiplication alone would overflow.
    if (__builtin_mul_overflow(static_cast<long long>(seconds), 1000LL, &millis)) return "";
    return formatMillis(std::move(format), millis, zone);
}

}  // namespace

int64_t getTimestmap(int64_t offsetSeconds) {
    return static_cast<int64_t>(SystemClock::current().now().tv_sec) + offsetSeconds;
}

int64_t getMillTimestamp(int64_t offsetSeconds) {
    // One reading supplies both parts, as two could straddle a second boundary. With 10 s, 345678
    // µs and offset 2 the result is 12345.
    timeval now = SystemClock::current().now();
    return (static_cast<int64_t>(now.tv_sec) + offsetSeconds) * 1000 + now.tv_usec / 1000;
}

std::string getTimestmapString() { return getTimestmapString("%F %T"); }

std::string getTimestmapString(std::string format) {
    return formatMillis(std::move(format), getMillTimestamp(0), Zone::Local);
}

std::string getTimestmapString(std::string format, long seconds) {
    return formatSeconds(std::move(format), seconds, Zone::Local);
}

std::string getTimestmapString(std::string format, long long millis) {
    return formatMillis(std::move(format), millis, Zone::Local);
}

std::string getGMTTimestmapString() { return getGMTTimestmapString("%F %T"); }

std::string getGMTTimestmapString(std::string format) {
    return formatMillis(std::move(format), getMillTimestamp(0), Zone::Utc);
}

std::string getGMTTimestmapString(std::string format, long seconds) {
    return formatSeconds(std::move(format), seconds, Zone::Utc);
}

std::string getGMTTimestmapString(std::string format, long long millis) {
    return formatMillis(std::move(format), millis, Zone::Utc);
}

}  // namespace Pel
