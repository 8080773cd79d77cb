#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

// Starts a program that serves on 127.0.0.1 and prints "READY <port>" (or "READY <url>") on
// its standard output; waits for that line (never a fixed sleep) and stops the program, by
// its process id, when it goes.
class FixtureServer {
public:
    explicit FixtureServer(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start " + argv[0]);
        }
        std::string line = readLine(fds[0], std::chrono::seconds(20));
        close(fds[0]);
        if (line.rfind("READY ", 0) != 0) {
            stop();
            throw std::runtime_error("fixture did not get ready: " + line);
        }
        m_ready = line.substr(6);
        m_port = std::isdigit(static_cast<unsigned char>(m_ready[0])) ? std::stoi(m_ready) : 0;
    }
    ~FixtureServer() { stop(); }
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    int port() const { return m_port; }
    // What followed "READY " (a port or a URL).
    const std::string& ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }
    // Sends the program a signal (SIGSTOP, SIGCONT...) while it runs.
    void signal(int sig) {
        if (m_pid > 0) ::kill(m_pid, sig);
    }
    // Ends the program at once (SIGKILL) and reaps it; nothing once it has gone.
    void kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGCONT);
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    static std::string readLine(int fd, std::chrono::seconds limit) {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char c;
            if (read(fd, &c, 1) != 1) break;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return line;
    }
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_ready;
};

// A loopback port on which nothing listens: bound by the system, then released.
inline int closedLoopbackPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length);
    close(s);
    return ntohs(addr.sin_port);
}
