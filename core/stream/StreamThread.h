#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// One thread and its run flag: a stream client's stream thread (the detection workers use
// it for their polling thread too). The owner starts a body, asks it to stop, and joins it;
// the finished flag is set as the thread's very last step, after the body returned, so
// whoever sees it set may destroy the client without waiting long.
// Every call is safe from any thread, except that the body must not join its own thread.
class StreamThread {
public:
    StreamThread() = default;
    // Clears the run flag and joins a started thread, so the body must end once the run
    // flag drops.
    ~StreamThread();
    StreamThread(const StreamThread&) = delete;
    StreamThread& operator=(const StreamThread&) = delete;

    // Sets the run flag and runs `body` on a new thread, named `name` when one is given
    // (nameThisThread). An earlier thread is joined first, so it must be ending (its run flag
    // cleared or its body returning by itself).
    void start(std::function<void()> body, std::string name = {});
    // Clears the run flag and wakes a body waiting in waitWhileRunning.
    void stop();
    // Sets the run flag again for a body that is still running; starts nothing.
    void resume() { m_running = true; }
    // The run flag: set by start, cleared by stop.
    bool isRunning() const { return m_running.load(); }
    // False before the first start; set when a started thread has left its body, cleared by
    // the next start.
    bool isFinished() const { return m_finished.load(); }
    // Waits until the run flag is cleared or `timeout` passed; returns the run flag.
    bool waitWhileRunning(std::chrono::milliseconds timeout);
    // Waits until the run flag is cleared.
    void waitWhileRunning();
    // Waits for a started thread to end; returns at once when none was started.
    void join();

private:
    std::mutex m_threadLock;  // guards m_thread; held while joining
    std::mutex m_waitLock;    // pairs with m_wake; never held while joining
    std::condition_variable m_wake;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_finished{false};
};
