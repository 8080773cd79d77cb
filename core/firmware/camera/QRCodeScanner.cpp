/*
 * Keeps the camera's latest picture and runs a thread that regularly copies it for scanning.
 * imageFeed writes the frame buffer and latestFrame reads it, both under m_lock; onShowImage holds
 * that lock only while copying to the scan buffer. The running, started and stopped flags are
 * atomics, so they can change without the lock.
 */
#include "core/firmware/camera/QRCodeScanner.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/foundation/ScopedLock.h"
#include "core/foundation/SystemClock.h"

QRCodeScanner::QRCodeScanner(size_t frameCapacity)
    : m_frameCapacity(frameCapacity),
      m_frameBuffer(new unsigned char[frameCapacity]()),
      m_scanBuffer(new unsigned char[frameCapacity]()) {
    // Must be set before the thread starts, since processScan would otherwise find it false and
    // return at once.
    m_bRunning = true;
    m_thread = std::thread([this] { processScan(this); });
}

QRCodeScanner::~QRCodeScanner() {
    m_bRunning = false;
    if (m_thread.joinable()) m_thread.join();
}

void* QRCodeScanner::processScan(void* scanner) {
    auto* self = static_cast<QRCodeScanner*>(scanner);
    if (!self) return nullptr;
    while (self->m_bRunning) {
        self->onShowImage(0.4f);
        // Tested again so that a stop during the scan step skips the sleep.
        if (!self->m_bRunning) break;
        SystemClock::current().sleepMicros(kScanIntervalMicros);
    }
    return nullptr;
}

void QRCodeScanner::start() {
    m_bStopped = false;
    m_bStarted = true;
}

// Does not wait for the thread; the destructor joins it.
void QRCodeScanner::stop() {
    m_bStopped = true;
    m_bStarted = false;
    m_bRunning = false;
}

bool QRCodeScanner::isRunning() { return m_bStarted.load(); }

bool QRCodeScanner::imageFeed(int width, int height, const char* image) {
    if (!image || width < 1 || height < 1) return false;
    // Two positive ints multiply without overflow in 64 bits.
    const uint64_t named = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // The platform computes the size in an int: a product past INT_MAX names no real frame.
    if (named > static_cast<uint64_t>(INT_MAX)) return false;
    // With the default capacity of 345,600 bytes, a 1280 x 720 picture names 921,600 and only its
    // first 345,600 are kept; the width and height are stored uncut.
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(named, m_frameCapacity));
    ScopedLock lock(&m_lock);
    memcpy(m_frameBuffer.get(), image, bytes);
    m_fedWidth = width;
    m_fedHeight = height;
    m_fedBytes = bytes;
    return true;
}

QRCodeScanner::Frame QRCodeScanner::latestFrame() {
    ScopedLock lock(&m_lock);
    Frame frame;
    frame.width = m_fedWidth;
    frame.height = m_fedHeight;
    frame.luma.assign(reinterpret_cast<const char*>(m_frameBuffer.get()), m_fedBytes);
    return frame;
}

void QRCodeScanner::onShowImage(float) {
    {
        ScopedLock lock(&m_lock);
        // The whole capacity is copied whatever the last feed's size; both buffers start zeroed,
        // so no byte is uninitialized.
        memcpy(m_scanBuffer.get(), m_frameBuffer.get(), m_frameCapacity);
    }
    scanImage(kScanWidth, kScanHeight, m_scanBuffer.get());
}

void QRCodeScanner::scanImage(int, int, const unsigned char*) {
    if (m_bStopped) return;
    ++m_scans;
}
