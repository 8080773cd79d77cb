#include "core/stream/RecordingClient.h"

namespace {
constexpr float kKeepAliveSilence = 20.0f;
}  // namespace

RecordingClient::RecordingClient(uint32_t clientId, uint32_t cameraId) : m_clientId(clientId), m_cameraId(cameraId) {}

RecordingClient::~RecordingClient() {
    m_thread.stop();
    m_thread.join();
}

bool RecordingClient::init() { return true; }

void RecordingClient::start() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bStop = false;
        m_fIdleTime = 0;
    }
    // A thread still running serves on; one still ending is joined by the new start.
    if (m_thread.isRunning()) return;
    // The hub camera's encoded stream is sent from here once the pipeline produces one.
    m_thread.start([this] { m_thread.waitWhileRunning(); });
}

void RecordingClient::resetIdleTime() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_fIdleTime = 0;
}

void RecordingClient::update(float elapsed) {
    if (!isRunning()) return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bStop) return;
    m_fIdleTime += elapsed;
    if (m_fIdleTime > kKeepAliveSilence) {
        m_bStop = true;
        m_thread.stop();
    }
}

void RecordingClient::setStop(bool stop) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bStop = stop;
    if (stop) m_thread.stop();
}

bool RecordingClient::isStopRequested() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bStop;
}

float RecordingClient::getIdleTime() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_fIdleTime;
}
