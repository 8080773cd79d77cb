#pragma once

#include <cstdarg>
#include <functional>
#include <string>

// The core's debug log. It writes nothing; its texts document the code. Tests may
// install a hook to see them (formatting happens only while a hook is installed).
void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A time-stamped line on standard output:
// "YYYY-mm-dd HH:MM:SS.mmm:[thread] message\n".
void log2(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

using LogHook = std::function<void(const std::string& line)>;
// Installs (or with an empty hook removes) the receiver of `log` lines. Not to be
// changed while other threads log.
void setLogHook(LogHook hook);

// Longest message that log2 and CCLOG keep; the rest is cut.
constexpr int kMaxLogMessage = 32764;

// Formats a log message as log2 and CCLOG do: cut at kMaxLogMessage characters,
// with a newline appended. False when the format fails (the line is dropped).
bool formatLogMessage(std::string& out, const char* fmt, va_list args);

// The local date-time of a wall-clock second as "%Y-%m-%d %H:%M:%S".
std::string logDateTimeText(long seconds);
