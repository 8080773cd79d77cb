/*
 * Passes bytes from an owner thread to a helper thread that feeds them to a callback in order.
 * Full blocks go into a bounded queue guarded by one mutex, and one condition variable signals
 * both new blocks and free space.
 */
#include "core/firmware/camera/FirmwareCheckThread.h"

#include "core/foundation/ThreadName.h"

namespace fwcmd {

FirmwareCheckThread::FirmwareCheckThread(std::function<void(std::string_view)> feed) : m_feed(std::move(feed)) {
    m_thread = std::thread([this] { run(); });
}

FirmwareCheckThread::~FirmwareCheckThread() { stop(); }

void FirmwareCheckThread::add(std::string_view bytes) {
    m_filling.append(bytes);
    // Blocks may be larger than the minimum: 60,000 bytes held plus 8,192 added go out as one of
    // 68,192.
    if (m_filling.size() < kBlockBytes) return;
    hand(std::move(m_filling));
    m_filling = std::string();
    m_filling.reserve(kBlockBytes + 8192);
}

void FirmwareCheckThread::hand(std::string block) {
    if (block.empty()) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.size() < kMaxQueued; });
    m_queue.push_back(std::move(block));
    m_changed.notify_all();
}

void FirmwareCheckThread::run() {
    nameThisThread("firmware-check");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_closing; });
        // Closing alone does not end the thread; queued blocks are fed first.
        if (m_queue.empty()) return;  // closing, and all is checked
        std::string piece = std::move(m_queue.front());
        m_queue.pop_front();
        m_changed.notify_all();
        // Unlocked while feeding, so the owner can queue more meanwhile.
        lock.unlock();
        m_feed(piece);
        lock.lock();
    }
}

void FirmwareCheckThread::stop() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void FirmwareCheckThread::finish() {
    hand(std::move(m_filling));
    m_filling.clear();
    stop();
}

}  // namespace fwcmd
