/*
 * Runs an external command without a shell and turns its outcome into a CommandResult. run makes
 * the pipes, spawns the child, lets readAll drain standard error and, when asked for, standard
 * output, and only then collects the exit status. That order matters: a child blocked on a full
 * pipe would not exit, so waiting first could hang both sides. The error text grows from the
 * command line by adding the failed step, exit status or signal, and what the child wrote to
 * standard error.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/launcher/CommandRunner.h"

extern char** environ;

namespace launcher {

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Reads both pipes until each closes; false with errno kept when a read fails.
bool readAll(int errFd, int outFd, std::string& err, std::string& out) {
    // poll skips negative descriptors, so both an output that was not asked for and a pipe that
    // has ended are marked by -1.
    pollfd fds[2] = {{errFd, POLLIN, 0}, {outFd, POLLIN, 0}};
    std::string* texts[2] = {&err, &out};
    int open = (errFd >= 0) + (outFd >= 0);
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up may arrive while data is still buffered, so the pipe is read on until read
            // returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            // Text past kMaxOutput is read but dropped, which keeps the child from blocking: with
            // 100 bytes of room, a read of 4096 appends 100. The inner min keeps the unsigned
            // subtraction from wrapping.
            size_t room = SystemCommandRunner::kMaxOutput - std::min(texts[i]->size(), SystemCommandRunner::kMaxOutput);
            texts[i]->append(buffer, std::min(room, static_cast<size_t>(n)));
        }
    }
    return true;
}

}  // namespace

SystemCommandRunner& SystemCommandRunner::shared() {
    static SystemCommandRunner runner;
    return runner;
}

CommandResult SystemCommandRunner::run(const std::string& command, bool readOutput,
                                       const std::vector<std::string>& args) {
    std::string joined = command;
    for (const auto& arg : args) joined += " " + arg;
    const std::string cmdErr = "exec `" + joined + "` failed";
    CommandResult result;

    // Close-on-exec keeps the pipe ends themselves out of the child; the copies made by dup2 lack
    // that flag and stay open as its standard streams.
    int errPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        result.error = Error(cmdErr + " to connect stderr pipe: " + strerror(errno));
        return result;
    }
    if (readOutput && pipe2(outPipe, O_CLOEXEC) != 0) {
        result.error = Error(cmdErr + " to connect stdout pipe: " + strerror(errno));
        close(errPipe[0]);
        close(errPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A command that asks for input meets end of file instead of waiting on the launcher's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (readOutput)
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    std::vector<std::string> all{command};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, which must stay unchanged until the spawn.
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, command.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, the pipe cannot reach end of file and readAll would not
    // return.
    close(errPipe[1]);
    if (readOutput) close(outPipe[1]);
    if (spawned != 0) {
        close(errPipe[0]);
        if (readOutput) close(outPipe[0]);
        // posix_spawnp returns the error number itself rather than setting errno.
        result.error = Error(cmdErr + ": " + strerror(spawned));
        return result;
    }

    std::string errText;
    bool readOk = readAll(errPipe[0], readOutput ? outPipe[0] : -1, errText, result.output);
    // Saved at once, since close and waitpid may overwrite errno.
    int readErrno = errno;
    close(errPipe[0]);
    if (readOutput) close(outPipe[0]);
    int status = 0;
    // Also done after a failed read, so that the child does not remain as a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!readOk) {
        result.output.clear();
        result.error = Error(cmdErr + " while attempting to read from stderr: " + strerror(readErrno));
        return result;
    }
    if (!errText.empty() && errText.back() == '\n') errText.pop_back();

    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        // For launchctl, exit status 0 is not proof of success: text on standard error makes it a
        // failure, unless it ends with the notice that the operation is still in progress.
        if (command == "launchctl" && !errText.empty() && !endsWith(errText, "Operation now in progress"))
            result.error = Error(cmdErr + " with stderr: " + errText, Error(cmdErr));
        return result;
    }
    std::string failure;
    if (WIFEXITED(status)) {
        result.code = WEXITSTATUS(status);
        failure = "exit status " + std::to_string(result.code);
    } else {
        result.code = -1;
        failure = std::string("signal: ") + strsignal(WTERMSIG(status));
    }
    Error base(cmdErr + ": " + failure, Error(cmdErr));
    // Exit status 3 with "no unit" on standard error sets code 3 and a message ending in "failed:
    // exit status 3 with stderr: no unit".
    result.error = errText.empty() ? base : Error(base.message() + " with stderr: " + errText, base);
    return result;
}

}  // namespace launcher
