/*
 * Caps how many times allow says yes for one network within a time window, with the counts shared
 * under m_mutex.
 */
#include "app/camera/NewCameraPace.h"

bool NewCameraPace::allow(const std::string& ip, int64_t nowMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string network = networkOf(ip);
    auto found = m_counts.find(network);
    if (found == m_counts.end()) {
        if (m_counts.size() >= kMaxNetworks) m_counts.clear();
        found = m_counts.emplace(network, Count{nowMs, 0}).first;
    }
    Count& count = found->second;
    // A clock set back also starts a new window.
    if (nowMs - count.since >= kWindowMs || nowMs < count.since) count = Count{nowMs, 0};
    if (count.added >= kPerNetwork) return false;
    ++count.added;
    return true;
}

std::string NewCameraPace::networkOf(const std::string& ip) {
    const size_t last = ip.rfind('.');
    if (last == std::string::npos || ip.find(':') != std::string::npos) return ip;
    return ip.substr(0, last);
}
