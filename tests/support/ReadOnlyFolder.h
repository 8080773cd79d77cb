#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

// Runs `body` in a forked child in which `folder` is a read-only bind mount of itself, so
// that nothing in it can be created or removed, by root neither. The mount lives in a
// mount namespace of the child's own (with a user namespace of its own when not root) and
// ends with it; the caller's view of the folder never changes. Gives the child's exit
// status (what `body` returned), or nothing when the machine allows no such namespace.
// Call it while the calling process runs no other threads that the child would need.
namespace ReadOnlyFolder {

inline constexpr int kNoNamespace = 125;

namespace detail {

inline bool writeProc(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// The flags a remount must keep: a user namespace may not drop the locked ones.
inline unsigned long keptFlags(const std::string& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return 0;
    unsigned long flags = 0;
    if (info.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (info.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (info.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    if (info.f_flag & ST_NOATIME) flags |= MS_NOATIME;
    if (info.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
    if (info.f_flag & ST_RELATIME) flags |= MS_RELATIME;
    return flags;
}

inline bool enterReadOnlyView(const std::string& folder) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        if (!writeProc("/proc/self/setgroups", "deny") ||
            !writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    const unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY | keptFlags(folder);
    return ::mount(nullptr, folder.c_str(), nullptr, flags, nullptr) == 0;
}

}  // namespace detail

inline std::optional<int> run(const std::string& folder, const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        if (!detail::enterReadOnlyView(folder)) ::_exit(kNoNamespace);
        const int status = body();
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status)) return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace ReadOnlyFolder
