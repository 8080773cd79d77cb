#pragma once

#include <cstdio>
#include <mutex>

#include "app/launcher/Logger.h"

namespace launcher {

// Lines on standard error (or `out`): "I: ", "W: " or "E: ", the local time as hh:mm:ss, a
// blank, the message and a newline. It never reports an error.
class ConsoleLogger : public Logger {
public:
    explicit ConsoleLogger(FILE* out = stderr) : m_out(out) {}
    Error error(const std::string& message) override { return line("E: ", message); }
    Error warning(const std::string& message) override { return line("W: ", message); }
    Error info(const std::string& message) override { return line("I: ", message); }

    // The one shared by the process's services, writing to standard error.
    static ConsoleLogger& shared();

private:
    Error line(const char* prefix, const std::string& message);
    FILE* m_out;
    std::mutex m_lock;
};

}  // namespace launcher
