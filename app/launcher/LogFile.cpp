/*
 * Appends bytes to a descriptor and, when the file was opened by path, swaps in a fresh file
 * before a write would pass the limit. logOfStream inspects a descriptor and chooses between the
 * two kinds: open for a regular file, stream otherwise. append holds the lock across the size
 * check, turnOver and the write loop, so blocks from two threads neither mix nor turn the file
 * twice.
 */
#include "app/launcher/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace launcher {

namespace {

constexpr mode_t kLogMode = 0640;

int openLog(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLogMode);
    // The umask neither widens nor narrows it; a file made by the service manager is brought in line.
    if (fd >= 0) (void)fchmod(fd, kLogMode);
    return fd;
}

}  // namespace

std::shared_ptr<LogFile> LogFile::open(const std::string& path, uint64_t limit, int follow, Error& error) {
    std::shared_ptr<LogFile> log(new LogFile());
    log->m_fd = openLog(path);
    if (log->m_fd < 0) {
        error = Error("open " + path + ": " + strerror(errno));
        return nullptr;
    }
    log->m_path = path;
    log->m_limit = limit;
    log->m_owned = true;
    log->m_follow = follow;
    return log;
}

std::shared_ptr<LogFile> LogFile::stream(int fd) {
    std::shared_ptr<LogFile> log(new LogFile());
    log->m_fd = fd;
    return log;
}

LogFile::~LogFile() {
    if (m_owned && m_fd >= 0) close(m_fd);
}

// Runs with m_lock held by append. If the rename fails, the current file simply keeps growing and
// the next append tries again.
void LogFile::turnOver() {
    // Renamed, not copied: whoever holds the old file keeps writing to the kept one.
    if (rename(m_path.c_str(), (m_path + ".1").c_str()) != 0) return;
    int fd = openLog(m_path);
    if (fd < 0) return;  // on in the kept file rather than nowhere
    // Closed only after the new file is open, so m_fd is valid on every return.
    close(m_fd);
    m_fd = fd;
    if (m_follow >= 0) (void)dup2(m_fd, m_follow);
}

void LogFile::append(const char* data, size_t size) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_fd < 0) return;
    struct stat info {};
    // The size comes from the file itself, so bytes written through other descriptors count. With
    // a limit of 100 and 90 bytes present, 10 more stay and 11 turn the file over. An empty file
    // is not turned over, so a block larger than the limit is written whole.
    if (!m_path.empty() && fstat(m_fd, &info) == 0 && info.st_size > 0 &&
        static_cast<uint64_t>(info.st_size) + size > m_limit)
        turnOver();
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(m_fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::shared_ptr<LogFile> logOfStream(int fd, uint64_t limit, const std::shared_ptr<LogFile>& other) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return nullptr;
    if (S_ISREG(info.st_mode)) {
        std::error_code failed;
        const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), failed);
        if (failed) return LogFile::stream(fd);
        // Two objects on one file would each turn it over, the second replacing the kept file with
        // the fresh one.
        if (other && other->path() == path.string()) return other;
        Error error;
        auto log = LogFile::open(path.string(), limit, fd, error);
        return log ? log : LogFile::stream(fd);
    }
    struct stat null {};
    if (S_ISCHR(info.st_mode) && stat("/dev/null", &null) == 0 && null.st_rdev == info.st_rdev) return nullptr;
    return LogFile::stream(fd);
}

}  // namespace launcher
