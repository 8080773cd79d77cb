/*
 * Counts passes in a row that read nothing; the default waits run 2, 4, 8, 16, 32, then 60 s.
 */
#include "core/stream/ReconnectBackoff.h"

uint32_t ReconnectBackoff::afterPass(bool readPackets) {
    if (readPackets) {
        m_failures = 0;
        return m_first;
    }
    if (m_failures < UINT32_MAX) ++m_failures;
    uint64_t wait = m_first;
    for (uint32_t i = 1; i < m_failures && wait < m_longest; ++i) wait *= 2;
    return wait < m_longest ? static_cast<uint32_t>(wait) : m_longest;
}
