#include "core/stream/CameraServer.h"

CameraServer* CameraServer::getInstance(int channel, int capacity) {
    // A plain static: the buffer starts no thread, so its end at exit races with nothing.
    static CameraServer instance(channel, capacity);
    return &instance;
}

CameraServer::CameraServer(int channel, int capacity)
    : m_channel(channel), m_ring(ringbuf_new(capacity > 0 ? static_cast<uint64_t>(capacity) : 0)) {}

int CameraServer::openReader(int slot) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_readers[static_cast<size_t>(slot)]) m_readers[static_cast<size_t>(slot)] = std::make_unique<Reader>();
    return slot;
}

int CameraServer::motionBufferStart() { return openReader(kMotionSlot); }

int CameraServer::remoteServerConnect() { return openReader(kRemoteSlot); }

bool CameraServer::hasReader(int slot) {
    if (slot != kMotionSlot && slot != kRemoteSlot) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    return m_readers[static_cast<size_t>(slot)] != nullptr;
}

uint64_t CameraServer::capacity() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ring ? ringbuf_capacity(m_ring.get()) : 0;
}
