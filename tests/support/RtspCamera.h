#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

// A camera for the stream tests: GStreamer's RTSP server (tests/support/rtspcamera) on
// 127.0.0.1 at a port the system picks. Started with the server's arguments ("--video
// h265", "--audio aac", "--protocols udp", "--user u --password p"...); waits for its
// "READY <url>" line, never a fixed sleep, and kills it by its process id when it goes.
class RtspCamera {
public:
    explicit RtspCamera(const std::vector<std::string>& serverArgs = {}) {
        std::vector<std::string> argv{"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/rtspcamera/rtsp_camera.py"};
        argv.insert(argv.end(), serverArgs.begin(), serverArgs.end());
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start the RTSP camera");
        }
        const std::string line = readLine(fds[0], std::chrono::seconds(20));
        close(fds[0]);
        if (line.rfind("READY ", 0) != 0) {
            kill();
            throw std::runtime_error("the RTSP camera did not get ready: " + line);
        }
        m_url = line.substr(6);
    }
    ~RtspCamera() { kill(); }
    RtspCamera(const RtspCamera&) = delete;
    RtspCamera& operator=(const RtspCamera&) = delete;

    // rtsp://127.0.0.1:<port>/cam
    const std::string& url() const { return m_url; }
    // The same with user information put in front of the host (already percent-encoded).
    std::string urlWith(const std::string& userInfo) const {
        return "rtsp://" + userInfo + "@" + m_url.substr(std::string("rtsp://").size());
    }
    // The camera drops: killed at once.
    void kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGCONT);
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    // The camera stalls (its process stopped) and resumes.
    void pause() { ::kill(m_pid, SIGSTOP); }
    void resume() { ::kill(m_pid, SIGCONT); }

private:
    static std::string readLine(int fd, std::chrono::seconds limit) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + limit;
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

    pid_t m_pid = -1;
    std::string m_url;
};
