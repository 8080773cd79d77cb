/*
 * Merges camera changes into one pending entry per Camera and passes them to the send port in
 * order of first change. note sends at once when the interval has passed; otherwise it books one
 * flush that empties the list later. m_held keeps the order, m_index finds a camera's entry in it,
 * and both change together under m_mutex, as do the send time and the flags.
 */
#include "app/shell/CameraBroadcasts.h"

#include <utility>

CameraBroadcasts::CameraBroadcasts(Ports ports, std::chrono::milliseconds interval)
    : m_ports(std::move(ports)), m_interval(interval) {}

const char* CameraBroadcasts::actionOf(Change change) {
    switch (change) {
        case Change::added: return "onCameraAdded";
        case Change::updated: return "onCameraUpdated";
        case Change::removed: return "onCameraRemoved";
    }
    return "onCameraUpdated";
}

std::chrono::steady_clock::time_point CameraBroadcasts::now() const {
    return m_ports.now ? m_ports.now() : std::chrono::steady_clock::now();
}

void CameraBroadcasts::note(const std::shared_ptr<Camera>& camera, Change change, const String& summary) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_ports.schedule) {
        m_ports.send(actionOf(change), summary);
        return;
    }
    hold(camera, change, summary);
    if (m_scheduled) return;
    const auto at = now();
    if (!m_sentOnce || at - m_lastSend >= m_interval) {
        sendHeld();
        m_lastSend = at;
        m_sentOnce = true;
        return;
    }
    // Set before the job is booked, so later changes only join the list. The schedule port is
    // called with m_mutex held and flush takes that mutex, so the job must not run inside this
    // call.
    m_scheduled = true;
    // With a 1000 ms interval, a last send at 5000 and a change at 5300, the delay is 700 ms.
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(m_lastSend + m_interval - at);
    m_ports.schedule(delay, [this] { flush(); });
}

void CameraBroadcasts::flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scheduled = false;
    if (m_held.empty()) return;  // every change cancelled out: the interval has not been used
    sendHeld();
    m_lastSend = now();
    m_sentOnce = true;
}

size_t CameraBroadcasts::waiting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held.size();
}

void CameraBroadcasts::hold(const std::shared_ptr<Camera>& camera, Change change, const String& summary) {
    const auto found = m_index.find(camera.get());
    if (found == m_index.end()) {
        m_held.push_back({camera, change, summary});
        m_index.emplace(camera.get(), std::prev(m_held.end()));
        return;
    }
    Entry& entry = *found->second;
    if (entry.change == Change::added && change == Change::removed) {
        // The pages never heard of it: they need not hear that it went.
        m_held.erase(found->second);
        m_index.erase(found);
        return;
    }
    // An addition stays an addition (with what the camera is now); anything else takes the
    // newest change.
    if (entry.change != Change::added) entry.change = change;
    entry.summary = summary;
}

void CameraBroadcasts::sendHeld() {
    std::list<Entry> held;
    held.swap(m_held);
    // The index's iterators now point into the local list, so they are dropped before it dies.
    m_index.clear();
    for (const Entry& entry : held) m_ports.send(actionOf(entry.change), entry.summary);
}
