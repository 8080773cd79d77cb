#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/foundation/RepeatLimit.h"

// The web API's error reports, posted by one worker thread in the order they were filed,
// so that no caller (the cloud link's threads, the core thread) waits for the web API. At
// most `limit` reports wait; one more is dropped and logged. Thread-safe.
class ErrorReportQueue {
public:
    // Posts one report (JSON text); may block as long as the web API takes.
    using Sender = std::function<void(const std::string& json)>;
    static constexpr size_t kDefaultLimit = 32;

    // Starts the worker. An empty sender posts through Tools_UploadFiles::sendErrorInfoToServer.
    explicit ErrorReportQueue(Sender send = {}, size_t limit = kDefaultLimit);
    // Stops the worker: a report being posted finishes, waiting ones are dropped.
    ~ErrorReportQueue();
    ErrorReportQueue(const ErrorReportQueue&) = delete;
    ErrorReportQueue& operator=(const ErrorReportQueue&) = delete;

    // Files one report and returns at once; false when the queue is full (it is dropped).
    bool post(std::string json);
    // Reports filed and not yet posted, the one being posted included.
    size_t pending();
    // Waits at most `seconds` until every filed report was posted; true when they were.
    bool waitIdle(double seconds);

private:
    void run();

    Sender m_send;
    const size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::string> m_waiting;
    RepeatLimit m_dropLine;
    bool m_posting = false;
    bool m_stopping = false;
    std::thread m_worker;
};
