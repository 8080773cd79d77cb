/*
 * Keeps one running flag, written and read under the same lock so threads agree on it.
 */
#include "core/firmware/QRCodeScanner.h"

#include "core/foundation/ScopedLock.h"

void QRCodeScanner::start() {
    ScopedLock lock(&m_lock);
    m_bRunning = true;
}

void QRCodeScanner::stop() {
    ScopedLock lock(&m_lock);
    m_bRunning = false;
}

bool QRCodeScanner::isRunning() {
    ScopedLock lock(&m_lock);
    return m_bRunning;
}
