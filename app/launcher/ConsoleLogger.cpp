/*
 * Stamps each message with the local time and writes it to the logger's stream as one flushed
 * line.
 */
#include "app/launcher/ConsoleLogger.h"

#include <ctime>

namespace launcher {

ConsoleLogger& ConsoleLogger::shared() {
    static ConsoleLogger logger;
    return logger;
}

Error ConsoleLogger::line(const char* prefix, const std::string& message) {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char clock[16];
    strftime(clock, sizeof clock, "%H:%M:%S", &local);
    // Held over print and flush, so two threads cannot interleave here.
    std::lock_guard<std::mutex> hold(m_lock);
    fprintf(m_out, "%s%s %s\n", prefix, clock, message.c_str());
    fflush(m_out);
    return {};
}

}  // namespace launcher
