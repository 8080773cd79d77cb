#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>


namespace fwcmd {

// Runs one half of a FirmwareImageCheck (a function taking the image's bytes in order) on a
// thread of its own, so hashing and receiving overlap: `add`
// gathers the bytes into blocks of 64 KiB (few hand-overs) and queues them, at most a few
// (it waits while the queue is full, so memory stays flat); the thread feeds them to the check
// in order. The thread ends in `finish` or, on any
// other way out, in the destructor.
//
// Threads: the owner calls add and finish from one thread; `feed` runs only on the helper
// thread, which has ended when finish returns.
class FirmwareCheckThread {
public:
    static constexpr size_t kBlockBytes = 64 * 1024;
    static constexpr size_t kMaxQueued = 4;

    // What `feed` touches must outlive this object.
    explicit FirmwareCheckThread(std::function<void(std::string_view)> feed);
    ~FirmwareCheckThread();
    FirmwareCheckThread(const FirmwareCheckThread&) = delete;
    FirmwareCheckThread& operator=(const FirmwareCheckThread&) = delete;

    void add(std::string_view bytes);
    // Waits until every byte is fed and ends the thread.
    void finish();

private:
    void run();
    void hand(std::string block);
    void stop();

    std::function<void(std::string_view)> m_feed;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_queue;
    std::string m_filling;  // the owner's block being gathered
    bool m_closing = false;
    std::thread m_thread;
};

}  // namespace fwcmd
