#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

// The time-outs of the local page's slow requests: one pending time-out per kind, all run on
// one worker thread, so that a flood of requests re-arms a timer instead of starting threads.
// Any thread may arm; jobs run on the worker, one at a time, with no lock of this class held.
class PendingTimeouts {
public:
    using Job = std::function<void()>;

    PendingTimeouts() = default;
    // Stops the worker; pending jobs are dropped, a running one is waited for.
    ~PendingTimeouts();
    PendingTimeouts(const PendingTimeouts&) = delete;
    PendingTimeouts& operator=(const PendingTimeouts&) = delete;

    // Runs `job` on the worker `delay` from now, unless `kind` is armed again first: the new
    // arming replaces the kind's pending job. The worker starts with the first arming; when
    // it cannot start, the job is dropped and false returned.
    bool arm(int kind, std::chrono::milliseconds delay, Job job);

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, std::pair<std::chrono::steady_clock::time_point, Job>> m_pending;
    bool m_stopping = false;
    std::thread m_worker;
};
