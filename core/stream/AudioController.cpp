#include "core/stream/AudioController.h"

#include "core/foundation/ScopedLock.h"

AudioController* AudioController::getInstance() {
    static AudioController* instance = new AudioController();
    return instance;
}

void AudioController::update(float elapsed) {
    ScopedLock lock(&m_lock);
    if (!m_bPlayingByName) return;
    m_fPlayTimeLeft -= elapsed;
    if (m_fPlayTimeLeft <= 0) {
        m_bPlayingByName = false;
        m_fPlayTimeLeft = 0;
    }
}

void AudioController::playAudioByName(const std::string& /*name*/, int /*plays*/, int /*pauseMicros*/,
                                      float seconds) {
    ScopedLock lock(&m_lock);
    m_bPlayingByName = true;
    m_fPlayTimeLeft = seconds;
}

void AudioController::playAudioRepeat(const std::string& /*name*/, int /*repeat*/, float /*interval*/) {}

bool AudioController::isPlayingByName() {
    ScopedLock lock(&m_lock);
    return m_bPlayingByName;
}

int AudioController::getCurStatus() {
    ScopedLock lock(&m_lock);
    return m_iCurStatus;
}

void AudioController::setCurStatus(int status) {
    ScopedLock lock(&m_lock);
    m_iCurStatus = status;
}
