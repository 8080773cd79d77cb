/*
 * Turns printf-style calls into log lines along two routes that share formatLogMessage, which also
 * adds the line break. The first, log, passes the line to the installed hook and skips formatting
 * when there is none; log2 puts time and thread in front, then appends to the log file, if one is
 * set, and prints to standard output.
 */
#include "core/foundation/Log.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>

#include "core/foundation/Globals.h"
#include "core/foundation/PelTimestamp.h"
#include "core/foundation/SystemClock.h"

namespace {
LogHook& logHook() {
    // Built on first use, so a hook can be set even during static initialisation.
    static LogHook hook;
    return hook;
}
}  // namespace

void setLogHook(LogHook hook) { logHook() = std::move(hook); }

void log(const char* fmt, ...) {
    const LogHook& hook = logHook();
    if (!hook) return;
    va_list args;
    va_start(args, fmt);
    std::string line;
    bool ok = formatLogMessage(line, fmt, args);
    va_end(args);
    if (ok) hook(line);
}

bool formatLogMessage(std::string& out, const char* fmt, va_list args) {
    // Most lines fit the stack buffer; only a longer one is formatted a second time.
    char small[1024];
    // Copied first, since formatting into `small` uses up `args`.
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(small, sizeof small, fmt, args);
    if (n >= 0 && n < static_cast<int>(sizeof small)) {
        out.assign(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        // Longer messages are cut at kMaxLogMessage characters, before the line break is added.
        size_t kept = static_cast<size_t>(std::min(n, kMaxLogMessage));
        out.resize(kept);
        vsnprintf(out.data(), kept + 1, fmt, again);
    }
    va_end(again);
    if (n < 0) return false;
    out.push_back('\n');
    return true;
}

std::string logDateTimeText(long seconds) { return Pel::getTimestmapString("%F %T", seconds); }

void log2(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message;
    bool ok = formatLogMessage(message, fmt, args);
    va_end(args);
    if (!ok) return;

    timeval now = SystemClock::current().now();
    char stamp[96];
    // Microseconds are cut to three padded digits: 45678 gives ".045".
    snprintf(stamp, sizeof stamp, "%s.%03d:[%zu] ", logDateTimeText(now.tv_sec).c_str(),
             static_cast<int>(now.tv_usec / 1000), static_cast<size_t>(pthread_self()));
    std::string line = stamp + message;

    if (LOG_FILE && SYSTEM_WRITABLE_PATH) {
        std::string path = std::string(SYSTEM_WRITABLE_PATH) + LOG_FILE;
        if (FILE* f = fopen(path.c_str(), "a")) {
            fputs(line.c_str(), f);
            fclose(f);
        }
    }
    // One call per line, so lines of different threads do not mix.
    fputs(line.c_str(), stdout);
}
