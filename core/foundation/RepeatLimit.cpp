/*
 * Remembers for each key when it last passed and how many repeats were refused since; pass decides
 * under the lock, and withCount turns the count it hands back into log text.
 */
#include "core/foundation/RepeatLimit.h"

#include <algorithm>
#include <chrono>

bool RepeatLimit::pass(const std::string& key, int64_t nowMs, int* heldBack) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto seen = m_seen.find(key);
    if (seen != m_seen.end()) {
        // A refusal leaves passedAt alone, so a steady stream still gets out: with a period of
        // 60000 and a pass at 0, 59999 is held back and 60000 passes.
        if (nowMs - seen->second.passedAt < m_periodMs) {
            ++seen->second.heldBack;
            return false;
        }
        if (heldBack) *heldBack = seen->second.heldBack;
        seen->second = Seen{nowMs, 0};
        return true;
    }
    // Making room before inserting keeps the map within kMaxKeys.
    if (m_seen.size() >= kMaxKeys) {
        m_seen.erase(std::min_element(m_seen.begin(), m_seen.end(), [](const auto& a, const auto& b) {
            return a.second.passedAt < b.second.passedAt;
        }));
    }
    m_seen.emplace(key, Seen{nowMs, 0});
    if (heldBack) *heldBack = 0;
    return true;
}

bool RepeatLimit::pass(const std::string& key, int* heldBack) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return pass(key, std::chrono::duration_cast<std::chrono::milliseconds>(now).count(), heldBack);
}

std::string RepeatLimit::withCount(const std::string& line, int heldBack) {
    if (heldBack <= 0) return line;
    return line + " (" + std::to_string(heldBack) + " more in the last minute)";
}
