/*
 * Hands each accepted report from post() to one worker thread, which calls the sender with the
 * mutex released, so filing goes on while a post is slow. m_waiting and m_posting together tell
 * pending() and waitIdle() what is still open. Destruction waits for the call in progress.
 */
#include "core/upload/ErrorReportQueue.h"

#include <chrono>
#include <utility>

#include "core/foundation/Log.h"
#include "core/upload/Tools_UploadFiles.h"

ErrorReportQueue::ErrorReportQueue(Sender send, size_t limit)
    : m_send(send ? std::move(send) : [](const std::string& json) { Tools_UploadFiles::sendErrorInfoToServer(json); }),
      m_limit(limit) {
    // Started in the body, when all the members that run() uses are ready.
    m_worker = std::thread([this] { run(); });
}

ErrorReportQueue::~ErrorReportQueue() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

bool ErrorReportQueue::post(std::string json) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The report being posted is no longer in m_waiting, so with a limit of 32 up to 33 can be
        // open at once.
        if (m_waiting.size() >= m_limit) {
            // A flood of reports (forged discovery answers on an unlinked hub) costs a line a minute.
            int heldBack = 0;
            if (m_dropLine.pass("dropped", &heldBack))
                log("%s", RepeatLimit::withCount("error report dropped: " + std::to_string(m_waiting.size()) +
                                                     " reports wait for the web API",
                                                 heldBack)
                              .c_str());
            return false;
        }
        m_waiting.push_back(std::move(json));
    }
    m_wake.notify_one();
    return true;
}

size_t ErrorReportQueue::pending() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size() + (m_posting ? 1 : 0);
}

bool ErrorReportQueue::waitIdle(double seconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::duration<double>(seconds),
                           [this] { return m_waiting.empty() && !m_posting; });
}

void ErrorReportQueue::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        // Tested before the queue is looked at, so a stop leaves the waiting reports unsent
        // instead of holding the destructor for each.
        if (m_stopping) break;
        std::string report = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_posting = true;
        lock.unlock();
        m_send(report);
        lock.lock();
        m_posting = false;
        if (m_waiting.empty()) m_idle.notify_all();
    }
    m_waiting.clear();
    m_idle.notify_all();
}
