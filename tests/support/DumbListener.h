#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

// A loopback listener that takes connections and then never answers, or answers each with
// random bytes.
class DumbListener {
public:
    explicit DumbListener(bool garbage) : m_garbage(garbage) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed port lets the kernel pick a free one, read back by getsockname.
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_fd, 64);
        socklen_t len = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Without the thread nothing accepts: the kernel completes handshakes into the backlog.
        if (m_garbage) m_thread = std::thread([this] { serve(); });
    }
    ~DumbListener() {
        m_stop = true;
        // Wakes a blocked accept4, whose failure ends serve(); closing waits for the join so the
        // descriptor isn't reused meanwhile.
        shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        close(m_fd);
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/cam"; }

private:
    void serve() {
        // The fixed seed repeats the same byte sequence each run, continuing across connections.
        std::mt19937 random(7);
        while (!m_stop) {
            const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::string junk(4096, '\0');
            for (char& c : junk) c = static_cast<char>(random());
            (void)!write(fd, junk.data(), junk.size());
            close(fd);
        }
    }
    bool m_garbage;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
