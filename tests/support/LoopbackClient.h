#pragma once

// A raw TCP client of a test server on 127.0.0.1: sends bytes and reads what comes back, every
// read bounded by a wait.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

class LoopbackClient {
public:
    explicit LoopbackClient(int port) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~LoopbackClient() { close(m_fd); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return m_connected; }
    void send(const std::string& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // What arrived until the server closed, with "<open>" appended when it was still open
    // after `wait`.
    std::string untilClosed(std::chrono::milliseconds wait) {
        std::string all;
        return readUntil(all, SIZE_MAX, wait) ? all + "<open>" : all;
    }
    // Up to `count` bytes: fewer when the server closed or `wait` passed first.
    std::string read(size_t count, std::chrono::milliseconds wait) {
        std::string all;
        readUntil(all, count, wait);
        return all;
    }

private:
    // False when the server closed.
    bool readUntil(std::string& all, size_t count, std::chrono::milliseconds wait) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + wait;
        while (all.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{m_fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return true;
            char chunk[4096];
            const size_t want = count - all.size() < sizeof chunk ? count - all.size() : sizeof chunk;
            const ssize_t got = ::read(m_fd, chunk, want);
            if (got <= 0) return false;
            all.append(chunk, static_cast<size_t>(got));
        }
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
};
