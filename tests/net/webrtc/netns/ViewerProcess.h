/*
 * Starts a program with its standard input and output on two pipes, so that a test can hold a
 * line-by-line conversation with it. Incoming bytes gather in one buffer that both read methods
 * consume, so a line skipped while looking for a prefix is gone for later calls. Reads are bounded
 * by a deadline, while waiting for the child's end is not.
 */
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

// A viewer program run as a child speaking lines on its standard input and output. The
// child is killed and reaped when the object goes.
class ViewerProcess {
public:
    explicit ViewerProcess(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Were the child to keep this write end, it would never see end of file on its own input.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> args;
        // The pointers borrow from `argv`, which outlives the spawn call.
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's copy of the write end closed too, a read reports end of file once the
        // child is gone.
        close(in[0]);
        close(out[1]);
        toChild = in[1];
        fromChild = out[0];
    }
    ~ViewerProcess() {
        if (toChild >= 0) close(toChild);
        if (fromChild >= 0) close(fromChild);
        if (pid > 0) {
            // SIGKILL cannot be caught or ignored, so the blocking wait that follows ends.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    ViewerProcess(const ViewerProcess&) = delete;
    ViewerProcess& operator=(const ViewerProcess&) = delete;

    bool started() const { return pid > 0; }
    pid_t processId() const { return pid; }

    // The next line, without its line feed; "" when none came within `limit` or the child ended.
    std::string readLine(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Lines already buffered are returned before the deadline is looked at. With
            // "OPEN\nMESS" buffered, "OPEN" is returned and "MESS" stays until its line feed
            // arrives.
            size_t end = buffered.find('\n');
            if (end != std::string::npos) {
                std::string line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                return line;
            }
            // Recomputed on each pass, so that output trickling in without a line feed cannot
            // stretch the limit.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::string();
            pollfd ready{fromChild, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::string();
            char chunk[65536];
            ssize_t got = read(fromChild, chunk, sizeof chunk);
            if (got <= 0) return std::string();
            buffered.append(chunk, static_cast<size_t>(got));
        }
    }
    // The next line starting with `prefix` (others are skipped), or "".
    std::string readLineStarting(const std::string& prefix,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::string();
            std::string line = readLine(left);
            // An empty line from the child looks the same as a timeout and ends the search as
            // well.
            if (line.empty()) return std::string();
            if (line.rfind(prefix, 0) == 0) return line;
        }
    }
    void writeLine(const std::string& line) {
        std::string text = line + "\n";
        ssize_t written = write(toChild, text.data(), text.size());
        (void)written;
    }
    // Waits for the child to end; its wait status.
    int wait() {
        int status = 0;
        // Forgetting the reaped pid keeps the destructor from signalling a number the system may
        // have reused; started() is false from then on.
        if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = -1;
        return status;
    }

private:
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    std::string buffered;
};
