/*
 * Keeps reports in one deque under one mutex until the link takes them. `add` works out a report's
 * key, removes the waiting report with that key, and only then applies the limit. `handOn` moves a
 * batch out under the lock and sends it after unlocking, so `size` no longer counts reports that
 * are still being sent.
 */
#include "core/account/ZWaveReportQueue.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Log.h"

std::string ZWaveReportQueue::replaceKey(int type, const MYJson::Value& data) {
    if (type == ZWaveReport::kNodeList) return "list";
    if (type != ZWaveReport::kValueChanged || !data.isObject()) return {};
    // The slashes keep neighbouring numbers apart: instance 1 with class 12 and instance 11 with
    // class 2 would otherwise both read 112.
    std::string key = "value";
    for (const char* member : {"homeId", "nodeId", "instance", "classId", "index"}) {
        key += '/';
        key += jsonToString(JsonRead::member(data, member));
    }
    return key;
}

void ZWaveReportQueue::add(int type, MYJson::Value data) {
    // Taken before `data` is moved into the queue below.
    std::string key = replaceKey(type, data);
    bool logDrop = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!key.empty()) {
            // Runs before the limit is tested: a full queue of 256 falls to 255, so a replacement
            // is accepted and not counted as a drop.
            std::erase_if(m_waiting, [&](const Waiting& w) { return w.key == key; });
        }
        if (m_waiting.size() >= kLimit) {
            ++m_dropped;
            // `exchange` returns the old flag, so only the first drop of a run asks for the log
            // line.
            logDrop = !std::exchange(m_dropping, true);
            // The node list is what the cloud needs most: the oldest report makes room.
            if (type == ZWaveReport::kNodeList) m_waiting.pop_front();
        } else {
            m_dropping = false;
        }
        // Tested again because a node list may just have made room; any other report still finds
        // 256 waiting and is left out.
        if (m_waiting.size() < kLimit) m_waiting.push_back({std::move(key), ZWaveEventMessage{type, std::move(data)}});
    }
    if (logDrop) log("Z-Wave reports: %zu wait for the cloud link; reports are dropped until it takes them", kLimit);
}

size_t ZWaveReportQueue::handOn(size_t count, const std::function<void(const ZWaveEventMessage&)>& send) {
    std::deque<Waiting> taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t n = std::min(count, m_waiting.size());
        taken.assign(std::make_move_iterator(m_waiting.begin()),
                     std::make_move_iterator(m_waiting.begin() + static_cast<long>(n)));
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + static_cast<long>(n));
    }
    // `send` may call `add` here without deadlock, as the lock is released.
    for (const Waiting& w : taken) send(w.message);
    return taken.size();
}

size_t ZWaveReportQueue::size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size();
}

size_t ZWaveReportQueue::dropped() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}
