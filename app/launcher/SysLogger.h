#pragma once

#include <mutex>
#include <string>

#include "app/launcher/Logger.h"

namespace launcher {

// A connection to the local system log (a datagram socket, "/dev/log" unless a test names
// another), tagged with the service's Name at facility 0: errors at severity 3, warnings at 4,
// information at 6. A failed write is returned and handed to the error channel, if any.
class SysLogger : public Logger {
public:
    // Connects; on failure `opened` holds the error and every write fails.
    SysLogger(const std::string& tag, ErrorChannel channel, const std::string& socketPath, Error& opened);
    ~SysLogger() override;
    SysLogger(const SysLogger&) = delete;
    SysLogger& operator=(const SysLogger&) = delete;

    Error error(const std::string& message) override { return write(3, message); }
    Error warning(const std::string& message) override { return write(4, message); }
    Error info(const std::string& message) override { return write(6, message); }

private:
    Error write(int severity, const std::string& message);
    std::string m_tag;
    ErrorChannel m_channel;
    int m_fd = -1;
    std::mutex m_lock;
};

}  // namespace launcher
