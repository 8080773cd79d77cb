#include "core/stream/LocalRecordingClient.h"

LocalRecordingClient::LocalRecordingClient(uint32_t clientId, uint32_t cameraId)
    : m_clientId(clientId), m_cameraId(cameraId) {}

LocalRecordingClient::~LocalRecordingClient() { stop(); }

bool LocalRecordingClient::init() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_motionStatus = 0;
    m_fIdleTime = 0;
    return true;
}

void LocalRecordingClient::start() {
    if (isRunning()) return;
    // The camera buffer's frames are read here once the hub camera's pipeline fills it.
    m_thread.start([this] { m_thread.waitWhileRunning(); });
}

void LocalRecordingClient::stop() {
    m_thread.stop();
    m_thread.join();
}

void LocalRecordingClient::stop2() { stop(); }

void LocalRecordingClient::setLocal(bool local) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bLocal = local;
}

void LocalRecordingClient::setP2P(bool p2p) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bP2P = p2p;
}

void LocalRecordingClient::setMotionStatus(uint8_t status) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_motionStatus = status;
}

void LocalRecordingClient::resetIdleTime() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_fIdleTime = 0;
}

bool LocalRecordingClient::isLocal() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bLocal;
}

bool LocalRecordingClient::isP2P() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bP2P;
}

uint8_t LocalRecordingClient::getMotionStatus() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_motionStatus;
}
