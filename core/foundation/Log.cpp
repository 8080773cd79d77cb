#include "core/foundation/Log.h"

#include <pthread.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "core/foundation/Globals.h"
#include "core/foundation/SystemClock.h"

namespace {
LogHook& logHook() {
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
    // 32,768-byte buffer, of which the message may fill kMaxLogMessage characters.
    auto buffer = std::make_unique<char[]>(32768);
    int n = vsnprintf(buffer.get(), kMaxLogMessage + 1, fmt, args);
    if (n < 0) return false;
    if (n > kMaxLogMessage) n = kMaxLogMessage;
    out.assign(buffer.get(), static_cast<size_t>(n));
    out.push_back('\n');
    return true;
}

std::string logDateTimeText(long seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    localtime_r(&t, &local);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

void log2(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message;
    bool ok = formatLogMessage(message, fmt, args);
    va_end(args);
    if (!ok) return;

    timeval now = SystemClock::current().now();
    std::string dateTime = logDateTimeText(now.tv_sec);
    int millis = static_cast<int>(now.tv_usec / 1000);
    size_t thread = static_cast<size_t>(pthread_self());

    if (LOG_FILE && SYSTEM_WRITABLE_PATH) {
        std::string path = std::string(SYSTEM_WRITABLE_PATH) + LOG_FILE;
        if (FILE* f = fopen(path.c_str(), "a")) {
            fprintf(f, "%s.%03d:[%zu] %s", dateTime.c_str(), millis, thread, message.c_str());
            fclose(f);
        }
    }
    // One call per line, so lines of different threads do not mix.
    printf("%s.%03d:[%zu] %s", dateTime.c_str(), millis, thread, message.c_str());
}
