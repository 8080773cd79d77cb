#pragma once

#include <cstdint>
#include <string>

// Clock readings and timestamp texts. The clock is read through SystemClock; nothing is
// shared between calls, so any thread may call these at any time.
namespace Pel {

// Present epoch seconds plus offset.
int64_t getTimestmap(int64_t offsetSeconds = 0);
// (Present epoch seconds + offset) × 1000 + the present milliseconds.
int64_t getMillTimestamp(int64_t offsetSeconds = 0);

// A time through a strftime format, in local time (getTimestmapString) or UTC
// (getGMTTimestmapString). Every "%s" in the format stands for the three millisecond
// digits. The text holds at most 79 characters; a longer result, an empty format or a
// time the calendar cannot hold gives the empty text.
//
// The time is the present one, or the second argument: a `long` counts seconds, a
// `long long` counts milliseconds. Both are 64-bit here and int64_t is `long`, so write
// the type out (or cast) when passing milliseconds.
std::string getTimestmapString();  // "%F %T", no milliseconds
std::string getTimestmapString(std::string format);
std::string getTimestmapString(std::string format, long seconds);
std::string getTimestmapString(std::string format, long long millis);
std::string getGMTTimestmapString();
std::string getGMTTimestmapString(std::string format);
std::string getGMTTimestmapString(std::string format, long seconds);
std::string getGMTTimestmapString(std::string format, long long millis);

}  // namespace Pel
