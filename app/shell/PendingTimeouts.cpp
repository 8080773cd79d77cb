/*
 * Keeps at most one delayed job per kind and runs the due ones on a single worker thread. Arming
 * stores the job with its due time and wakes the worker, which sleeps until the earliest due time
 * and then looks again. The mutex guards the map and the stop flag.
 */
#include "app/shell/PendingTimeouts.h"

#include <exception>
#include <system_error>

#include "app/base/Log.h"

PendingTimeouts::~PendingTimeouts() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_pending.clear();
    }
    m_changed.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

bool PendingTimeouts::arm(int kind, std::chrono::milliseconds delay, Job job) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return false;
        if (!m_worker.joinable()) {
            try {
                m_worker = std::thread([this] { work(); });
            } catch (const std::system_error& error) {
                Log::d("PendingTimeouts", std::string("no worker for the page's time-outs: ") + error.what());
                return false;
            }
        }
        m_pending[kind] = {std::chrono::steady_clock::now() + delay, std::move(job)};
    }
    m_changed.notify_all();
    return true;
}

void PendingTimeouts::work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_pending.empty()) {
            m_changed.wait(lock);
            continue;
        }
        auto next = m_pending.begin();
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (it->second.first < next->second.first) next = it;
        }
        // Copied, because the entry may be replaced while the wait has the mutex released.
        const auto due = next->second.first;
        if (std::chrono::steady_clock::now() < due) {
            m_changed.wait_until(lock, due);
            continue;  // re-armed, or another kind came due first
        }
        // Taken out of the map before the mutex is released, so a job that arms its own kind again
        // adds a new entry instead of losing it to the erase.
        Job job = std::move(next->second.second);
        m_pending.erase(next);
        lock.unlock();
        try {
            job();
        } catch (const std::exception& error) {
            Log::d("PendingTimeouts", std::string("a time-out failed: ") + error.what());
        }
        lock.lock();
    }
}
