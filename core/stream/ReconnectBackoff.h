#pragma once

#include <cstdint>

// The wait before a failing peer is asked again: the first wait after the first pass that
// read nothing, doubling with each further such pass up to the longest; a pass that read
// something sets it back to the first. The camera readers keep 2 s to 60 s: a camera that
// is down is then asked about less and less often, and one that works again is back within
// 2 s of its next drop. Pure; the reader's thread owns one.
class ReconnectBackoff {
public:
    static constexpr uint32_t kFirstWaitMs = 2000;
    static constexpr uint32_t kLongestWaitMs = 60000;

    explicit ReconnectBackoff(uint32_t firstWaitMs = kFirstWaitMs, uint32_t longestWaitMs = kLongestWaitMs)
        : m_first(firstWaitMs), m_longest(longestWaitMs < firstWaitMs ? firstWaitMs : longestWaitMs) {}

    // The wait after a pass; `readPackets` says whether it read any.
    uint32_t afterPass(bool readPackets);
    // Passes in a row that read nothing.
    uint32_t failures() const { return m_failures; }

private:
    uint32_t m_first;
    uint32_t m_longest;
    uint32_t m_failures = 0;
};
