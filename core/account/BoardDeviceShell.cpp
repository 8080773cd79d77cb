/*
 * Runs shell commands and does small file operations on the board. execute forks a shell whose
 * standard output goes into a pipe, and the parent polls that pipe against one deadline for the
 * whole command, keeping at most m_cap bytes. It then reaps the child, after killing its process
 * group if the deadline passed. The remaining methods work on one path each and report failure
 * through their return value, if at all.
 */
#include "core/account/DeviceShell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

DeviceShell::Result BoardDeviceShell::execute(const std::string& command) {
    Result result;
    int fds[2];
    // Close-on-exec keeps both ends out of programs started elsewhere at the same time; dup2 below
    // gives the child a standard output without that flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        setpgid(0, 0);  // its own group, so a time-out kills what it started too
        dup2(fds[1], STDOUT_FILENO);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only when the shell could not be started. _exit skips the exit handlers and
        // stream buffers copied from the parent.
        _exit(127);
    }
    // The parent must give up its write end, or read would not see the end of the output when the
    // child finishes.
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    char buf[8192];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Less than a millisecond truncates to 0 and counts as the time-out, so poll does not get
        // a negative wait, which would mean forever.
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // The min keeps the unsigned subtraction from wrapping. With a cap of 10000 and 8192 bytes
        // held, a read of 4096 has room for 1808 and sets truncated. Reading goes on past the cap
        // so that a full pipe does not block the command.
        const std::size_t room = m_cap - std::min(m_cap, result.output.size());
        const std::size_t take = std::min(room, static_cast<std::size_t>(n));
        result.output.append(buf, take);
        if (take < static_cast<std::size_t>(n)) result.truncated = true;
    }
    close(fds[0]);
    // The negative id addresses the whole group made by setpgid, so programs the shell started end
    // too.
    if (result.timedOut) kill(-pid, SIGKILL);
    int raw = 0;
    // Collects the child so that it does not stay a zombie; a signal only restarts the wait.
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    // A child that timed out or died from a signal leaves status at the value Result starts with.
    if (!result.timedOut && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    return result;
}

// A file that cannot be opened gives nullopt, while an empty one gives an empty text.
std::optional<std::string> BoardDeviceShell::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out;
    char buf[8192];
    while (out.size() < m_cap && in.read(buf, sizeof buf), in.gcount() > 0)
        out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(in.gcount()), m_cap - out.size()));
    return out;
}

bool BoardDeviceShell::exists(const std::string& path) {
    // stat follows symbolic links: a directory counts as existing, a link to a missing target does
    // not.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void BoardDeviceShell::removeFile(const std::string& path) { ::unlink(path.c_str()); }
