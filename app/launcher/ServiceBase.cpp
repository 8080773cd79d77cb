/*
 * Carries out the parts of a service that do not depend on the service system, leaving install,
 * start, stop and status to the derived classes. run goes from catching signals to the program's
 * start, the wait and the program's stop. The signal handler and StopSignals share one
 * process-wide pipe: the handler writes a byte, and wait blocks until it can read one. Because of
 * that shared pipe, only one StopSignals may exist at a time.
 */
#include "app/launcher/ServiceBase.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "app/launcher/ConsoleLogger.h"
#include "app/launcher/SysLogger.h"

namespace launcher {

namespace {

// Write end of the live StopSignals' pipe, or -1 when there is none; a signal handler gets no
// argument through which it could reach the object.
std::atomic<int> g_signalPipe{-1};

// Does nothing but write, which is allowed inside a signal handler. errno is put back because the
// signal may land between a failed call and the interrupted code's look at errno.
void onStopSignal(int) {
    int saved = errno;
    char byte = 1;
    int fd = g_signalPipe.load();
    if (fd >= 0) (void)!write(fd, &byte, 1);
    errno = saved;
}

std::string userRecordHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, hence the fallback.
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd record{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return "";
    return found->pw_dir;
}

}  // namespace

StopSignals::StopSignals() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    m_read = fds[0];
    m_write = fds[1];
    // Published before the handlers are installed, so the first signal caught already has a pipe
    // to go to.
    g_signalPipe = m_write;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &m_oldTerm);
    sigaction(SIGINT, &action, &m_oldInt);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGTERM);
    sigaddset(&unblock, SIGINT);
    // A signal mask is inherited across exec; were these two still blocked from the parent, the
    // handler would not run on this thread and the wait could go on forever.
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

StopSignals::~StopSignals() {
    if (m_read < 0) return;
    // The former handling returns before the pipe is closed; in the other order a signal could
    // write to a closed, or already reused, descriptor.
    sigaction(SIGTERM, &m_oldTerm, nullptr);
    sigaction(SIGINT, &m_oldInt, nullptr);
    g_signalPipe = -1;
    close(m_read);
    close(m_write);
}

void StopSignals::wait() {
    if (m_read < 0) return;
    char byte;
    // A byte written before this call is still in the pipe, so an early signal ends the wait at
    // once. The handler can interrupt this very read, which then fails with EINTR; the next round
    // picks up the byte it wrote.
    while (read(m_read, &byte, 1) < 0 && errno == EINTR) {
    }
}

Error runningExecutable(std::string& path) {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || exe.empty()) return Error("cannot find executable path");
    path = exe.string();
    return {};
}

ServiceBase::ServiceBase(Interface& program, const ServiceDefinition& definition, const ServiceSetup& setup,
                         bool interactive)
    : m_program(program), m_definition(definition), m_setup(setup), m_interactive(interactive) {}

Error ServiceBase::restart() {
    if (Error e = stop()) return e;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return start();
}

Error ServiceBase::run() {
    auto wait = m_definition.Option.funcOption(kRunWait);
    // Caught from before the program starts, so an early signal still ends the wait.
    std::optional<StopSignals> signals;
    if (!wait) signals.emplace();
    // A failed start returns without calling stop. Otherwise `signals` lives until stop has
    // returned, so a second SIGTERM during the shutdown only adds a byte to the pipe instead of
    // ending the process.
    if (Error e = m_program.start(*this)) return e;
    if (wait)
        wait();
    else
        signals->wait();
    return m_program.stop(*this);
}

std::pair<std::shared_ptr<Logger>, Error> ServiceBase::logger(ErrorChannel channel) {
    // The deleter does nothing because the console logger is a shared object that this pointer
    // must not destroy.
    std::shared_ptr<Logger> console(&ConsoleLogger::shared(), [](Logger*) {});
    if (m_interactive) return {console, Error()};
    auto opened = systemLogger(std::move(channel));
    if (!opened.second) return opened;
    const Error& error = opened.second;
    // Standard error is the service's log file under systemd and launchd: better there than not
    // running at all.
    static std::once_flag warned;
    std::call_once(warned, [&] { console->warning("no system log (" + error.message() + "): logging to standard error"); });
    return {console, Error()};
}

std::pair<std::shared_ptr<Logger>, Error> ServiceBase::systemLogger(ErrorChannel channel) {
    Error opened;
    auto logger = std::make_shared<SysLogger>(m_definition.Name, std::move(channel), m_setup.syslogSocket, opened);
    if (opened) return {nullptr, opened};
    return {logger, Error()};
}

std::string ServiceBase::string() const {
    return m_definition.DisplayName.empty() ? m_definition.Name : m_definition.DisplayName;
}

Error ServiceBase::homeDirectory(std::string& home) const {
    home = m_setup.userRecordHome ? m_setup.userRecordHome() : userRecordHome();
    // HOME is consulted only when the user record gives nothing, and an empty variable counts as
    // not found.
    if (home.empty()) {
        if (m_setup.homeVariable) {
            home = m_setup.homeVariable();
        } else if (const char* variable = getenv("HOME")) {
            home = variable;
        }
    }
    if (home.empty()) return Error("User home directory not found.");
    return {};
}

Error ServiceBase::executablePath(std::string& path) const {
    if (m_definition.Executable.empty()) return runningExecutable(path);
    std::error_code error;
    // A relative path is resolved against the current directory of this process; the file need not
    // exist.
    auto absolute = std::filesystem::absolute(m_definition.Executable, error);
    if (error) return Error(error.message());
    path = absolute.string();
    return {};
}

Error ServiceBase::createFile(const std::string& path, const std::string& content) {
    struct stat info {};
    // lstat does not follow links, so even a dangling link at `path` counts as already there.
    if (lstat(path.c_str(), &info) == 0) return Error("Init already exists: " + path);
    // O_EXCL: never through a link or over a file made meanwhile; fchmod: the umask neither
    // leaves it writable by others (a root job anyone could change) nor hides it.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error("open " + path + ": " + strerror(errno));
    Error failed;
    if (fchmod(fd, 0644) != 0) failed = Error("chmod " + path + ": " + strerror(errno));
    size_t done = 0;
    while (!failed && done < content.size()) {
        // write may take only part of the content; `done` lets the next round go on from there.
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = Error("write " + path + ": " + strerror(errno));
        else done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too, unless an
    // earlier error is already held.
    if (close(fd) != 0 && !failed) failed = Error("close " + path + ": " + strerror(errno));
    return failed;
}

CommandResult ServiceBase::command(const std::string& name, bool readOutput, const std::vector<std::string>& args) const {
    CommandRunner& runner = m_setup.runner ? *m_setup.runner : SystemCommandRunner::shared();
    return runner.run(name, readOutput, args);
}

}  // namespace launcher
