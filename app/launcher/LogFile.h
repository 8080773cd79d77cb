#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/launcher/Error.h"

namespace launcher {

// Where the supervised hub's standard output or error is appended: a log file of the
// service, turned over once (to "<path>.1", replacing an older one) before a write would
// take it past `limit` bytes, or a stream such as a terminal, written as it is. Log files
// are mode 0640. Any thread may append.
class LogFile {
public:
    // Appends to `path` (made when missing). `follow`, when not -1, is a descriptor of this
    // process open on the same file (the launcher's own stream): it is moved to the new file
    // at each turn, so the launcher's lines stay beside the hub's.
    static std::shared_ptr<LogFile> open(const std::string& path, uint64_t limit, int follow, Error& error);
    // Writes to `fd` (not owned), never turned over.
    static std::shared_ptr<LogFile> stream(int fd);

    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Writes all of `data`; a failed write drops it (there is nowhere left to say so).
    void append(const char* data, size_t size);
    const std::string& path() const { return m_path; }

private:
    LogFile() = default;
    void turnOver();

    std::mutex m_lock;
    std::string m_path;  // empty: a stream
    uint64_t m_limit = 0;
    int m_fd = -1;
    bool m_owned = false;
    int m_follow = -1;
};

// The service's log for one of this process's standard streams (1 or 2): a regular file it
// is appended to becomes a log file (`limit`, following the stream); a terminal or pipe is
// written as it is; the null device, or no stream at all, gives null. `other`, when it is
// already the log of the same file, is shared.
std::shared_ptr<LogFile> logOfStream(int fd, uint64_t limit, const std::shared_ptr<LogFile>& other = nullptr);

}  // namespace launcher
