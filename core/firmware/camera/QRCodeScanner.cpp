#include "core/firmware/camera/QRCodeScanner.h"

#include <cstdint>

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

bool QRCodeScanner::imageFeed(int width, int height, const char* image) {
    if (!image || width < 1 || height < 1) return false;
    // Two positive ints multiply without overflow in 64 bits.
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (bytes > m_frameCapacity) return false;
    // Copied before the lock; under it the copy is only swapped in.
    std::string luma(image, static_cast<size_t>(bytes));
    ScopedLock lock(&m_lock);
    m_frame.width = width;
    m_frame.height = height;
    m_frame.luma.swap(luma);
    return true;
}

QRCodeScanner::Frame QRCodeScanner::latestFrame() {
    ScopedLock lock(&m_lock);
    return m_frame;
}
