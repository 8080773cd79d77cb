#include "core/stream/ReconnectBackoff.h"

uint32_t ReconnectBackoff::afterPass(bool readPackets) {
    if (readPackets) {
        m_failures = 0;
        return kFirstWaitMs;
    }
    if (m_failures < UINT32_MAX) ++m_failures;
    uint32_t wait = kFirstWaitMs;
    for (uint32_t i = 1; i < m_failures && wait < kLongestWaitMs; ++i) wait *= 2;
    return wait < kLongestWaitMs ? wait : kLongestWaitMs;
}
