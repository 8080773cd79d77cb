#pragma once

// The plain accept loop of the firmware starter's test servers: a listening socket on a given
// address and port, one thread per accepted connection (at most maxConnections at once, later
// ones wait in the backlog), the connection closed once `serve` returns.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/TcpListen.h"

class ThreadPerConnection {
public:
    using Serve = std::function<void(int fd)>;

    // Throws std::runtime_error when the address cannot be bound.
    ThreadPerConnection(const std::string& address, int port, int maxConnections, Serve serve)
        : m_maxConnections(maxConnections), m_serve(std::move(serve)) {
        m_listen = listenTcp(address, port, 16, &m_port);
        m_accept = std::thread([this] { acceptLoop(); });
    }

    // Stops accepting and waits for every connection's thread.
    ~ThreadPerConnection() {
        m_stop = true;
        m_accept.join();
        ::close(m_listen);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_slotFree.wait(lock, [this] { return m_active == 0; });
        for (auto& t : m_threads) t.join();
    }
    ThreadPerConnection(const ThreadPerConnection&) = delete;
    ThreadPerConnection& operator=(const ThreadPerConnection&) = delete;

    int port() const { return m_port; }

private:
    void acceptLoop() {
        while (!m_stop) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                reapEnded();
                if (m_active >= m_maxConnections) {
                    m_slotFree.wait_for(lock, std::chrono::milliseconds(100));
                    continue;
                }
            }
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_active;
            m_threads.emplace_back([this, fd] {
                m_serve(fd);
                ::close(fd);
                std::lock_guard<std::mutex> inner(m_mutex);
                --m_active;
                m_ended.push_back(std::this_thread::get_id());
                m_slotFree.notify_all();
            });
        }
    }

    // Joins the threads that ended; the caller holds m_mutex.
    void reapEnded() {
        for (auto id : m_ended) {
            for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
                if (it->get_id() == id) {
                    it->join();
                    m_threads.erase(it);
                    break;
                }
            }
        }
        m_ended.clear();
    }

    const int m_maxConnections;
    const Serve m_serve;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_accept;
    std::mutex m_mutex;
    std::condition_variable m_slotFree;
    int m_active = 0;
    std::list<std::thread> m_threads;
    std::list<std::thread::id> m_ended;
};
