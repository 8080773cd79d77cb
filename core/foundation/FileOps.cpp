/*
 * Carries out each file step with POSIX calls and combines them into a file replacement that goes
 * through a temporary file. Failures come back as false or nullopt; interrupted opens, reads and
 * writes are repeated. Paths that write or sync close the descriptor explicitly, because the
 * result of the close is part of their answer. replaceFile calls the virtual methods of the object
 * it is given, so a derived class sees each step.
 */
#include "core/foundation/FileOps.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "core/foundation/UniqueFd.h"

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// Closes now so that a failing close is seen (it can report a lost write).
bool closeChecked(UniqueFd& fd) { return ::close(fd.release()) == 0; }

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// fsync flushes the file itself, not just what this descriptor wrote, so a fresh read-only open
// also covers an earlier write.
bool syncPath(const std::string& path, int flags) {
    UniqueFd fd(openRetrying(path, flags));
    return fd && ::fsync(fd.get()) == 0 && closeChecked(fd);
}

}  // namespace

FileOps& FileOps::system() {
    static FileOps real;
    return real;
}

bool FileOps::exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> FileOps::read(const std::string& path) {
    UniqueFd fd(openRetrying(path, O_RDONLY));
    if (!fd) return std::nullopt;
    // Coordinates with other processes only; the lock goes with the descriptor.
    ::flock(fd.get(), LOCK_SH);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    std::string content;
    try {
        // The size is fixed here: bytes appended to the file later are not read.
        content.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::read(fd.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A 0 means the file shrank after fstat; the part already read is dropped.
        if (n <= 0) return std::nullopt;
        done += static_cast<size_t>(n);
    }
    return content;
}

bool FileOps::create(const std::string& path) {
    // O_EXCL makes the check and the creation one step, so of two racing callers only one
    // succeeds.
    UniqueFd fd(openRetrying(path, O_WRONLY | O_CREAT | O_EXCL, kFileMode));
    return fd && closeChecked(fd);
}

bool FileOps::write(const std::string& path, std::string_view bytes) {
    UniqueFd fd(openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC, kFileMode));
    if (!fd) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // The system may take fewer bytes than offered, so the loop continues from what was
        // accepted.
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return closeChecked(fd);
}

bool FileOps::sync(const std::string& path) { return syncPath(path, O_RDONLY); }

bool FileOps::rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool FileOps::syncFolder(const std::string& folder) {
    return syncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
}

bool FileOps::remove(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool FileOps::makeFolder(const std::string& folder) {
    if (folder.empty()) return true;
    // Each missing level from the top down.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        // For "/a/b" the levels are "/a" and "/a/b": the search starts at 1 to skip the root
        // slash. At npos, substr takes the whole path.
        std::string level = folder.substr(0, slash);
        if (!level.empty() && ::mkdir(level.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    // EEXIST is also reported for a plain file of that name, so the final answer needs this check.
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool replaceFile(FileOps& files, const std::string& path, std::string_view bytes) {
    const std::string temp = path + ".tmp";
    // The sync must precede the rename, or a crash could leave the new name on content that never
    // reached the disk.
    if (files.write(temp, bytes) && files.sync(temp) && files.rename(temp, path)) {
        // The new content is in place; a failed folder sync only risks the old one coming back.
        return files.syncFolder(folderOf(path));
    }
    files.remove(temp);
    return false;
}
