#pragma once

// The plain accept loop of OnvifTestServer (bench/onvif_bench only): a listening socket on a given
// address and port, each accepted connection served on a thread of its own (at most
// maxConnections at once, later ones wait in the backlog), the connection closed once `serve`
// returns. The maxConnections threads each accept and serve in turn: a thread made per
// connection, or a hand-off from one accepting thread, cost more than a whole answer on a busy
// machine.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TcpListen.h"

class ThreadPerConnection {
public:
    using Serve = std::function<void(int fd)>;

    // Throws std::runtime_error when the address cannot be bound.
    ThreadPerConnection(const std::string& address, int port, int maxConnections, Serve serve)
        : m_serve(std::move(serve)) {
        m_listen = listenTcp(address, port, 16, &m_port);
        for (int i = 0; i < maxConnections; ++i) m_threads.emplace_back([this] { acceptAndServe(); });
    }

    // Stops accepting and waits for every connection being served.
    ~ThreadPerConnection() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);  // wakes the threads waiting in accept
        for (auto& t : m_threads) t.join();
        ::close(m_listen);
    }
    ThreadPerConnection(const ThreadPerConnection&) = delete;
    ThreadPerConnection& operator=(const ThreadPerConnection&) = delete;

    int port() const { return m_port; }

private:
    void acceptAndServe() {
        while (!m_stop) {
            // The kernel hands each connection to one waiting thread.
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno != EINTR && errno != ECONNABORTED && !m_stop) ::poll(nullptr, 0, 10);  // e.g. out of descriptors
                continue;
            }
            m_serve(fd);
            ::close(fd);
        }
    }

    const Serve m_serve;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};
