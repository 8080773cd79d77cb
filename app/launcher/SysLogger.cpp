/*
 * Sends each message as one line to the local log's Unix socket. The constructor connects once and
 * reports failure through `opened`; error, warning and info then all pass through write, which
 * builds the line, sends it under the lock and reports a failure both ways.
 */
#include "app/launcher/SysLogger.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace launcher {

SysLogger::SysLogger(const std::string& tag, ErrorChannel channel, const std::string& socketPath, Error& opened)
    : m_tag(tag), m_channel(std::move(channel)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its closing zero byte, hence >= and not >.
    if (socketPath.size() >= sizeof address.sun_path) {
        opened = Error("Unix syslog delivery error: socket path too long");
        return;
    }
    memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // A socket of the wrong type is refused by connect, so a stream socket is tried after the
    // datagram one.
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            m_fd = fd;
            return;
        }
        close(fd);
    }
    opened = Error("Unix syslog delivery error");
}

SysLogger::~SysLogger() {
    if (m_fd >= 0) close(m_fd);
}

Error SysLogger::write(int severity, const std::string& message) {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    // The number in brackets is facility * 8 + severity; at facility 0 an error gives 0 * 8 + 3,
    // so "<3>".
    std::string line = "<" + std::to_string(severity) + ">" + stamp + " " + m_tag + "[" + std::to_string(getpid()) +
                       "]: " + message;
    if (line.empty() || line.back() != '\n') line += '\n';
    Error failed;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_fd < 0) {
            failed = Error("Unix syslog delivery error");
        } else if (send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
            // MSG_NOSIGNAL turns a closed stream peer into an error instead of a SIGPIPE that
            // could end the process.
            failed = Error(std::string("write to system log: ") + strerror(errno));
        }
    }
    // Called after the lock is released, so a channel that logs through this same object does not
    // deadlock.
    if (failed && m_channel) m_channel(failed);
    return failed;
}

}  // namespace launcher
