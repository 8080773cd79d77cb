#include "core/stream/EncryptVideoClient.h"

#include <utility>

namespace {
constexpr float kViewerSilence = 10.0f;
}  // namespace

EncryptVideoClient::EncryptVideoClient(std::string url, uint32_t clientId, uint32_t cameraId, bool /*flagA*/,
                                       bool /*flagB*/)
    : m_url(std::move(url)), m_clientId(clientId), m_cameraId(cameraId) {}

EncryptVideoClient::~EncryptVideoClient() {
    m_thread.stop();
    m_thread.join();
}

bool EncryptVideoClient::init() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_fIdleTime = 0;
    m_motionStatus = 0;
    return true;
}

void EncryptVideoClient::start() {
    if (isRunning()) return;
    StreamRunner runner;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        runner = m_runner;
    }
    if (runner) {
        m_thread.start(std::move(runner));
    } else {
        m_thread.start([this] { streamLoop(); });
    }
}

void EncryptVideoClient::streamLoop() {
    // The camera's stream is opened and read here once the client can decode RTSP.
    m_thread.waitWhileRunning();
}

void EncryptVideoClient::peerStart(uint32_t addrId) {
    if (!m_bPeerMode) return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_viewers[addrId] = 0;
}

void EncryptVideoClient::peerAlive(uint32_t addrId) {
    if (!m_bPeerMode) return;
    std::lock_guard<std::mutex> lock(m_lock);
    auto viewer = m_viewers.find(addrId);
    if (viewer != m_viewers.end()) viewer->second = 0;
}

void EncryptVideoClient::peerStop(uint32_t addrId) {
    if (!m_bPeerMode) return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_viewers.erase(addrId);
}

void EncryptVideoClient::stopLocked() {
    m_bService = false;
    m_thread.stop();
}

void EncryptVideoClient::setService(bool on) {
    if (m_bPeerMode) return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bService == on) return;
    if (on) {
        m_bService = true;
    } else {
        stopLocked();
    }
}

void EncryptVideoClient::resetIdleTime() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_fIdleTime = 0;
}

void EncryptVideoClient::update(float elapsed) {
    if (!isRunning()) return;
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto viewer = m_viewers.begin(); viewer != m_viewers.end();) {
        viewer->second += elapsed;
        viewer = viewer->second > kViewerSilence ? m_viewers.erase(viewer) : std::next(viewer);
    }
    if (m_bPeerMode) {
        m_fIdleTime = 0;
        return;
    }
    m_fIdleTime += elapsed;
    if (m_fIdleTime > kViewerSilence && m_bService) stopLocked();
}

void EncryptVideoClient::stopAll() {
    if (!isRunning()) return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_viewers.clear();
    stopLocked();
}

void EncryptVideoClient::updateUrl(uint32_t /*seq*/, const std::string& /*url*/, const std::string& /*token*/) {}

void EncryptVideoClient::startRecording(int32_t localSave) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bLocalSave = localSave != 0;
}

void EncryptVideoClient::stopRecording() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bLocalSave = false;
}

void EncryptVideoClient::setMotionStatus(uint8_t status) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_motionStatus = status;
}

uint8_t EncryptVideoClient::getMotionStatus() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_motionStatus;
}

bool EncryptVideoClient::isServiceOn() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bService;
}

bool EncryptVideoClient::isLocalSave() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bLocalSave;
}

bool EncryptVideoClient::hasViewer(uint32_t addrId) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_viewers.count(addrId) != 0;
}

float EncryptVideoClient::getIdleTime() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_fIdleTime;
}

void EncryptVideoClient::setStreamRunner(StreamRunner runner) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_runner = std::move(runner);
}
