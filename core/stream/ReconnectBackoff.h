#pragma once

#include <cstdint>

// The wait before a failing camera is opened again: 2 s after the first pass that read
// nothing, doubling with each further such pass up to 60 s; a pass that read packets sets
// it back to 2 s. A camera that is down is then asked about less and less often, and one
// that works again is back within 2 s of its next drop. Pure; the reader's thread owns one.
class ReconnectBackoff {
public:
    static constexpr uint32_t kFirstWaitMs = 2000;
    static constexpr uint32_t kLongestWaitMs = 60000;

    // The wait after a pass; `readPackets` says whether it read any.
    uint32_t afterPass(bool readPackets);
    // Passes in a row that read nothing.
    uint32_t failures() const { return m_failures; }

private:
    uint32_t m_failures = 0;
};
