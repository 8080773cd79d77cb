/*
 * Starts the hub program again in other roles and keeps one working instance alive. The launcher
 * spawns the program with type "parent" and ends; the watchdog spawns it with type "child" and
 * replaces it each time it ends. The signal handler and the watchdog loop share two variables: the
 * current child's id and the flag that asks for the end. The loop changes the id only while both
 * signals are blocked, so that the handler does not miss a new child.
 */
#include "app/shell/ProcessModes.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "core/foundation/Log.h"

namespace {

// Written by the loop after each spawn, read by the handler.
volatile sig_atomic_t current_child_pid = 0;
// Set by the handler and not cleared again; the watchdog tests it after each wait and before each
// spawn.
volatile sig_atomic_t terminationAsked = 0;

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Owns a posix_spawnattr_t.
class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&m_attr);
        sigset_t none;
        sigemptyset(&none);
        // Group 0 makes the child the leader of a new process group, so a Ctrl-C typed at the
        // watchdog's terminal does not reach it directly.
        posix_spawnattr_setpgroup(&m_attr, 0);
        // The watchdog spawns with SIGTERM and SIGINT blocked, and a child inherits the mask.
        // Without this empty one the child would never receive the SIGTERM that the handler passes
        // on.
        posix_spawnattr_setsigmask(&m_attr, &none);
        posix_spawnattr_setsigdefault(&m_attr, &none);
        posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_RESETIDS | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&m_attr); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &m_attr; }

private:
    posix_spawnattr_t m_attr;
};

// posix_spawn of `exePath` with `arguments` and an empty environment; the child's id, or
// -1 with the failure logged.
pid_t spawnHub(const std::string& exePath, const std::vector<std::string>& arguments,
               const posix_spawnattr_t* attributes) {
    std::vector<char*> argv;
    // The pointers lead into the caller's strings, which outlive the call; the list must end with
    // a null pointer.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    char* noEnvironment[] = {nullptr};
    pid_t pid = 0;
    // The error number is the return value here; errno is not the place to look.
    int error = posix_spawn(&pid, exePath.c_str(), nullptr, attributes, argv.data(), noEnvironment);
    if (error != 0) {
        log("spawn of %s failed: %d", exePath.c_str(), error);
        return -1;
    }
    log("spawned %s as %d", exePath.c_str(), static_cast<int>(pid));
    return pid;
}

// Holds SIGTERM and SIGINT back for the life of the object. A signal that arrives meanwhile stays
// pending and is delivered when the destructor restores the former mask.
class BlockedTermination {
public:
    BlockedTermination() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigprocmask(SIG_BLOCK, &set, &m_previous);
    }
    ~BlockedTermination() { sigprocmask(SIG_SETMASK, &m_previous, nullptr); }
    BlockedTermination(const BlockedTermination&) = delete;
    BlockedTermination& operator=(const BlockedTermination&) = delete;

private:
    sigset_t m_previous;
};

}  // namespace

// Polls every 20 ms instead of blocking, as waitpid has no time limit of its own. The child is
// looked at before the clock, so even a bound of 0 notices one that has already ended.
bool waitForChild(pid_t child, double seconds) {
    const double deadline = monotonicSeconds() + seconds;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) return true;
        if (monotonicSeconds() >= deadline) break;
        timespec pause{0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    log("child %d still runs after %.0f s: killed", static_cast<int>(child), seconds);
    kill(child, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this wait is short; it removes the zombie and is repeated when
    // a signal interrupts it.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

void fexit(int status) {
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

int daemonizeProcess(bool detach, bool keepStreams) {
    // Files the hub makes (settings, recordings) must not be writable by others.
    umask(022);
    if (!keepStreams) {
        int fd = open("/dev/null", O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd < 0) return errno;
        dup2(fd, STDIN_FILENO);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        // When the standard streams were closed on entry, open may itself return 0, 1 or 2, and
        // that descriptor has to stay open.
        if (fd > STDERR_FILENO) close(fd);
    }
    if (!detach) return 0;
    // Refused with EPERM for a process that already leads its group. A parent started by
    // runLauncher joins the launcher's group and does not lead it; a child started by runWatchdog
    // leads its own.
    if (setsid() < 0) return errno;
    // From here on relative paths resolve against /tmp.
    if (chdir("/tmp") != 0) return errno;
    return 0;
}

std::vector<std::string> spawnArguments(const std::string& argv0, const char* type, const StartupSettings& settings) {
    return {argv0, "-d", "-l", settings.listenAddr, "-t", type, "-r", settings.reservedText,
            "-p", settings.storagePath, "-z", settings.zwavePort};
}

// A life of 1.9 s gives a pause of 1, one of 2.0 s gives 0.
int respawnPauseSeconds(double livedSeconds) { return livedSeconds < 2.0 ? 1 : 0; }

void term_handler(int) {
    terminationAsked = 1;
    // An id of 0 means no child yet, and kill with 0 would signal the whole process group, this
    // process included.
    if (current_child_pid != 0) kill(static_cast<pid_t>(current_child_pid), SIGTERM);
}

void runLauncher(const std::string& exePath, const std::string& argv0, const StartupSettings& settings) {
    pid_t pid = spawnHub(exePath, spawnArguments(argv0, "parent", settings), nullptr);
    fexit(pid < 0 ? 1 : 0);
}

void runWatchdog(const std::string& exePath, const std::string& argv0, const StartupSettings& settings) {
    struct sigaction action {};
    action.sa_handler = term_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the wait below ends on the signal
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    const SpawnAttributes attributes;
    const std::vector<std::string> arguments = spawnArguments(argv0, "child", settings);
    auto spawnChild = [&] {
        // A signal during the spawn is handled once the new id is stored, so it reaches
        // the new child.
        BlockedTermination blocked;
        // Checked with the signals blocked, so none can slip in between this test and the storing
        // of the id. A request that came during the pause ends the process here, when no child is
        // left.
        if (terminationAsked) fexit(0);
        pid_t pid = spawnHub(exePath, arguments, attributes.get());
        if (pid < 0) fexit(1);
        current_child_pid = pid;
    };
    spawnChild();
    for (;;) {
        fflush(stdout);
        const double started = monotonicSeconds();
        int status = 0;
        pid_t ended = waitpid(static_cast<pid_t>(current_child_pid), &status, 0);
        // Comes before the test for a failed wait, because a wait interrupted by the handler also
        // returns -1.
        if (terminationAsked) {
            // The child finishes its open clips first: wait for it, within a bound.
            if (ended != static_cast<pid_t>(current_child_pid))
                waitForChild(static_cast<pid_t>(current_child_pid), kChildStopSeconds);
            log("watchdog ends: terminated");
            fexit(0);
        }
        if (ended < 0) {
            log("watchdog ends: wait failed");
            fexit(1);
        }
        log("child %d ended with status %d", static_cast<int>(ended), status);
        if (int pause = respawnPauseSeconds(monotonicSeconds() - started); pause > 0) {
            timespec wait{pause, 0};
            nanosleep(&wait, nullptr);  // a signal cuts it short; spawnChild then ends
        }
        spawnChild();
    }
}
