#include "core/stream/StreamThread.h"

#include "core/foundation/ThreadName.h"

#include <utility>

StreamThread::~StreamThread() {
    stop();
    join();
}

void StreamThread::start(std::function<void()> body, std::string name) {
    std::lock_guard<std::mutex> threadLock(m_threadLock);
    if (m_thread.joinable()) m_thread.join();
    {
        std::lock_guard<std::mutex> lock(m_waitLock);
        m_finished = false;
        m_running = true;
    }
    m_thread = std::thread([this, body = std::move(body), name = std::move(name)] {
        if (!name.empty()) nameThisThread(name);
        body();
        m_finished = true;
    });
}

void StreamThread::stop() {
    {
        std::lock_guard<std::mutex> lock(m_waitLock);
        m_running = false;
    }
    m_wake.notify_all();
}

bool StreamThread::waitWhileRunning(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_waitLock);
    m_wake.wait_for(lock, timeout, [this] { return !m_running.load(); });
    return m_running.load();
}

void StreamThread::waitWhileRunning() {
    std::unique_lock<std::mutex> lock(m_waitLock);
    m_wake.wait(lock, [this] { return !m_running.load(); });
}

void StreamThread::join() {
    std::lock_guard<std::mutex> threadLock(m_threadLock);
    if (m_thread.joinable()) m_thread.join();
}
