#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// The hub's detection worker: one thread that takes the detection work items one at a time.
// Made by the first getInstance (the core start makes it) and alive until the process
// exits. The worker thread is named "velqon-detect". The work queue is not built yet, so the worker waits idle until then.
class AIService {
public:
    // The process's service; the first call creates it and starts its worker thread
    // (threads racing on the first call get one service and one worker). Any thread.
    static AIService* getInstance();

    // Asks the worker to clear its per-camera push timers before it takes its next item
    // (the account's arm level changed). Any thread.
    void resetTimers() { m_bResetTimers = true; }
    // Whether a reset is asked and not yet taken; the worker takes it (clearing the
    // request) before each item. Any thread.
    bool isTimerResetPending() const { return m_bResetTimers.load(); }
    bool takeTimerReset() { return m_bResetTimers.exchange(false); }

    // The worker thread's id; never a caller's. Any thread.
    std::thread::id workerId() const { return m_thread.get_id(); }

    // Ends and joins the worker (at process exit).
    ~AIService();
    AIService(const AIService&) = delete;
    AIService& operator=(const AIService&) = delete;

private:
    AIService();
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // The worker loops while true.
    bool m_bRunning = true;
    std::atomic<bool> m_bResetTimers{false};
    std::thread m_thread;
};
