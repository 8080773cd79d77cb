/*
 * Keeps a hub program running as a child process, starting it again whenever it ends, with an
 * optional tray program beside it. start opens the output pipes and sets off two threads: run
 * starts the hub, waits for it and sweeps up leftovers, while pump copies the pipes into the log
 * files. m_lock guards m_stopping, m_hub and m_tray, and m_changed wakes those who wait on them.
 * Children are reaped under that lock, so a positive id read under it still names our child. halt,
 * reached from stop and the destructor, signals both children and joins the threads.
 */
#include "app/launcher/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

extern char** environ;

namespace launcher {

namespace {

constexpr auto kGrace = std::chrono::seconds(5);  // SIGTERM to SIGKILL
constexpr auto kDrain = std::chrono::seconds(1);  // the pipes read on after the hub ended

}  // namespace

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = getenv(name);
        // A variable that is set but empty counts as no display.
        if (value && *value) return true;
    }
    return false;
}

pid_t spawnDetachedStreams(const std::string& path, const std::vector<std::string>& args, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // start leaves a pipe end at -1 when there is no log file or the pipe failed, and the stream
    // then goes to the null device. The copy dup2 makes does not close on exec, unlike the pipe
    // ends themselves.
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child inherits the caller's signal mask and its ignored signals. Both are reset so that
    // the SIGTERM sent by halt is not blocked or ignored from the start.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // argv points into the strings of this vector, so it must be complete before the pointers are
    // taken and must outlive the spawn.
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? pid : -1;
}

std::vector<pid_t> program::endLeftovers(const std::string& file) {
    std::vector<pid_t> ended;
    std::error_code error;
    // The exe links in /proc hold resolved paths, so the file is resolved too before comparing. If
    // that fails, nothing is signalled.
    const auto target = std::filesystem::canonical(file, error);
    if (error) return ended;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;
        // A link that cannot be read, as with another user's process, skips that process.
        if (std::filesystem::read_symlink(entry.path() / "exe", gone) != target || gone) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == getpid()) continue;
        // The signalled processes are not waited for here; run leaves them the afterSweep pause to
        // end.
        if (kill(pid, SIGTERM) == 0) ended.push_back(pid);
    }
    return ended;
}

program::program(std::string hub, std::string tray, std::vector<std::string> args, Pauses pauses)
    : StartsTray(hasDisplay()),
      ExecutableFile(std::move(hub)),
      SysTrayExecutableFile(std::move(tray)),
      Args(std::move(args)),
      m_pauses(pauses) {}

program::~program() {
    // Both threads must have ended before the pipes are closed, or they could use a descriptor
    // that is closed or already reused.
    halt();
    for (int fd : {m_outPipe[0], m_outPipe[1], m_errPipe[0], m_errPipe[1]})
        if (fd >= 0) close(fd);
}

Error program::start(Service& service) {
    auto [logger, error] = service.logger();
    if (error) {
        char stamp[32];
        time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
        fprintf(stderr, "%s %s\n", stamp, error.message().c_str());
        exit(1);
    }
    Log = logger;
    // The pipes outlive every hub run, so nothing the hub says is lost between runs.
    if (HubOut && pipe2(m_outPipe, O_CLOEXEC) != 0) m_outPipe[0] = m_outPipe[1] = -1;
    // When a pipe cannot be made, that stream of the hub is lost to the null device but the
    // service still runs.
    if (HubErr && pipe2(m_errPipe, O_CLOEXEC) != 0) m_errPipe[0] = m_errPipe[1] = -1;
    if (m_outPipe[0] >= 0 || m_errPipe[0] >= 0) m_pump = std::thread([this] { pump(); });
    // The pipes are set before either thread starts, because the threads read them without the
    // lock.
    m_runner = std::thread([this] { run(); });
    Log->info("For more information: ./velqon-service help");
    Log->info("Velqon start ...");
    if (!StartsTray) Log->info("No display: the tray is not started here; the desktop session starts it");
    return {};
}

Error program::stop(Service&) {
    halt();
    if (Log) Log->info("Velqon stopped");
    return {};
}

// A second call, from the destructor after stop, finds no child ids and no joinable threads and
// passes straight through.
void program::halt() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_stopping = true;
    // Both ids are ours and not yet reaped, so they cannot name another process.
    if (m_hub > 0) kill(m_hub, SIGTERM);
    if (m_tray > 0) kill(m_tray, SIGTERM);
    m_changed.notify_all();
    // wait_for gives up the lock while it waits, which lets run reap the hub and clear m_hub. A
    // hub still there after 5 seconds is killed.
    if (!m_changed.wait_for(hold, kGrace, [this] { return m_hub <= 0; })) kill(m_hub, SIGKILL);
    // Both threads take this lock on their way out, so joining them while holding it would never
    // end.
    hold.unlock();
    if (m_runner.joinable()) m_runner.join();
    if (m_pump.joinable()) m_pump.join();
    hold.lock();
    if (m_tray > 0) {
        // The tray gets up to 5 seconds more, counted from here. waitpid returns 0 while it still
        // runs.
        const auto deadline = std::chrono::steady_clock::now() + kGrace;
        while (waitpid(m_tray, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_tray, SIGKILL);
                waitpid(m_tray, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_tray = -1;
    }
}

bool program::pause(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, pause, [this] { return m_stopping; });
    // The tray is reaped just here while the service runs. If it ends earlier, its id stays ours
    // until the next pause.
    reapTray();
    return !m_stopping;
}

void program::reapTray() {
    if (m_tray > 0 && waitpid(m_tray, nullptr, WNOHANG) == m_tray) m_tray = -1;
}

void program::pump() {
    // poll skips a negative descriptor, so the null log file paired with a missing pipe is never
    // used.
    std::pair<int, LogFile*> sources[2] = {{m_outPipe[0], HubOut.get()}, {m_errPipe[0], HubErr.get()}};
    std::optional<std::chrono::steady_clock::time_point> stopped;
    while (true) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // This state is final: run tests m_stopping under the same lock before it starts a
            // hub.
            if (!stopped && m_stopping && m_hub <= 0) stopped = std::chrono::steady_clock::now();
        }
        // After the last hub ended, what it left in the pipes is still copied, for a while
        // (something it started may still hold them).
        if (stopped && std::chrono::steady_clock::now() - *stopped > kDrain) return;
        pollfd fds[2] = {{sources[0].first, POLLIN, 0}, {sources[1].first, POLLIN, 0}};
        // The 200 ms limit bounds how late a stop is noticed. This process keeps the write ends
        // open, so end of file never comes; after the stop, the first empty poll ends the thread
        // instead.
        const int ready = poll(fds, 2, stopped ? 0 : 200);
        if (ready <= 0) {
            if (stopped) return;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            char buffer[8192];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) sources[i].second->append(buffer, static_cast<size_t>(n));
        }
    }
}

void program::run() {
    // Leftovers of an earlier run: only this folder's hub, and its tray where this run starts
    // one (a tray the desktop session started is not this run's to end).
    const bool tray = StartsTray;
    endLeftovers(ExecutableFile);
    if (tray) endLeftovers(SysTrayExecutableFile);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stopping) return;
        if (tray) m_tray = spawnDetachedStreams(SysTrayExecutableFile, {});
    }
    while (true) {
        pid_t hub;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // Test and start share one hold of the lock, so halt either sees the new id or keeps
            // the hub from starting.
            if (m_stopping) return;
            hub = m_hub = spawnDetachedStreams(ExecutableFile, Args, m_outPipe[1], m_errPipe[1]);
        }
        if (hub > 0) {
            // Waited for without reaping, so the id stays ours while halt may signal it.
            siginfo_t info{};
            while (waitid(P_PID, static_cast<id_t>(hub), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
            }
            std::lock_guard<std::mutex> hold(m_lock);
            waitpid(hub, nullptr, 0);
            m_hub = -1;
            m_changed.notify_all();
        } else {
            std::lock_guard<std::mutex> hold(m_lock);
            // A failed start goes through the same pauses as an ended hub, so it is retried
            // without spinning.
            m_hub = -1;
        }
        // With the default pauses the sweep comes 10 seconds after the hub ended and the next
        // start 5 seconds later, 15 in all.
        if (!pause(m_pauses.afterExit)) return;
        endLeftovers(ExecutableFile);
        if (!pause(m_pauses.afterSweep)) return;
    }
}

}  // namespace launcher
