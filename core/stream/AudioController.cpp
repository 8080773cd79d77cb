/*
 * Routes audio between a bounded record queue and the camera device's hooks. One flag, m_bPlaying,
 * decides who may use the queue: talk-back while it is false, sound playback while it is true.
 * playAudioByName() sets it and starts decoding, pushAudioData() fills the queue, getAudioData()
 * drains it, and update() must be called regularly to restart the file and finally end playback.
 * State changes happen under m_lock, and the device is called after the lock is released.
 */
#include "core/stream/AudioController.h"

#include <algorithm>
#include <cstring>

#include "core/account/AccountData.h"
#include "core/foundation/Log.h"
#include "core/foundation/SystemClock.h"
#include "core/stream/CameraDevice.h"

AudioController* AudioController::getInstance() {
    static AudioController* instance = new AudioController();
    return instance;
}

// Callers append the file name directly, so the folder path has to bring its own trailing
// separator.
std::string AudioController::soundPath() { return AccountData::getInstance()->getSoundPath(); }

void AudioController::startRecord() {
    if (CameraDevice* device = CameraDevice::current()) device->startAudio();
}

void AudioController::stopRecord() {
    if (CameraDevice* device = CameraDevice::current()) device->stopAudio();
}

void AudioController::startPlay(int, int) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bPlaying) return;
    }
    if (CameraDevice* device = CameraDevice::current()) device->startPlayAudio();
}

void AudioController::stopPlay() {
    log("stopPlay start");
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // While a sound plays, the queue holds its records, so neither they nor the speaker may be
        // touched here.
        if (m_bPlaying) return;
        m_listAudioData.clear();
    }
    if (CameraDevice* device = CameraDevice::current()) device->stopPlayAudio();
    log("stopPlay end");
}

void AudioController::pushAudioData(std::string_view chunk, bool talkBack) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Drops the chunk when the two are equal: talk-back during playback, or sound data when
        // nothing plays.
        if (m_bPlaying == talkBack) return;
    }
    if (talkBack) {
        if (CameraDevice* device = CameraDevice::current()) device->startPlayAudio();
    }
    log("*******pushAudioData %lu", static_cast<unsigned long>(chunk.size()));
    // Outside input of any length: split into records of kRecordBytes, so nothing is lost;
    // an empty chunk is one empty record.
    size_t offset = 0;
    // 5000 bytes become records of 2048, 2048 and 904. The body runs once even for an empty chunk.
    do {
        Record record;
        record.talkBack = talkBack;
        const size_t length = std::min(chunk.size() - offset, kRecordBytes);
        record.length = static_cast<int32_t>(length);
        if (length > 0) std::memcpy(record.data.data(), chunk.data() + offset, length);
        offset += length;
        // Locked per record, so the copying above holds nobody up, but another thread's calls can
        // fall between two records of one chunk.
        std::lock_guard<std::mutex> lock(m_lock);
        // With 201 records queued, one is dropped before the push, so the queue never grows beyond
        // 201.
        if (m_listAudioData.size() > kMaxQueuedBeforePush) m_listAudioData.pop_front();
        m_listAudioData.push_back(record);
    } while (offset < chunk.size());
}

void AudioController::getAudioData(uint8_t* out, unsigned* length, bool talkBack) {
    *length = 0;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_listAudioData.empty()) return;
    // A reference into the queue: it is valid only until the pop below, so the copy has to come
    // first.
    const Record& oldest = m_listAudioData.front();
    if (oldest.talkBack == talkBack) {
        std::memcpy(out, oldest.data.data(), static_cast<size_t>(oldest.length));
        *length = static_cast<unsigned>(oldest.length);
        log("get~~~%d", oldest.length);
    }
    m_listAudioData.pop_front();
}

void AudioController::cleanAudioData() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_listAudioData.clear();
}

int AudioController::getAudioDataSize() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Counts records, not bytes.
    return static_cast<int>(m_listAudioData.size());
}

void AudioController::playAudioByName(const std::string& name, int count, int intervalMicros, float seconds) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_fTimeLeft = seconds;
        m_iPlayNum = count;
        m_iIntervalMicros = intervalMicros;
        m_listAudioData.clear();
        m_strName = name;
        // Set before decoding starts, because pushAudioData() refuses decoded chunks while this is
        // false.
        m_bPlaying = true;
        // The first start counts as one play.
        --m_iPlayNum;
    }
    if (CameraDevice* device = CameraDevice::current()) {
        device->startPlayPCMAudio();
        device->startDecodingAudio(soundPath() + name);
    }
}

void AudioController::playAudioByData() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bPlaying) return;
        // The first flag lets sound chunks into the queue; the second makes update() return early,
        // so this playback lasts until stopAudioPCM().
        m_bPlaying = true;
        m_bPlayingData = true;
    }
    if (CameraDevice* device = CameraDevice::current()) device->startPlayPCMAudio();
}

void AudioController::stopAudioPCM() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Of two simultaneous calls only the first passes, so the device is stopped once.
        if (!m_bPlaying) return;
        m_bPlaying = false;
        m_listAudioData.clear();
        m_bPlayingData = false;
    }
    if (CameraDevice* device = CameraDevice::current()) device->stopPlayPCMAudio();
}

void AudioController::playAudioRepeat(const std::string& /*name*/, int /*repeat*/, float /*interval*/) {}

// Works in three steps: decide on a restart under the lock, sleep and call the device without it,
// then lock again to test for the end. A count of 3 leaves two restarts after the first start.
void AudioController::update(float elapsed) {
    bool restart = false;
    int sleepMicros = 0;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bPlaying || m_bPlayingData || m_iPlayNum == -1) return;
        m_fTimeLeft -= elapsed;
        if (m_iPlayNum > 0) {
            // With an interval, the restart waits until the queue is empty and then pauses.
            // Without one, it comes while up to four records remain, so the next round can follow
            // without a gap.
            if (m_iIntervalMicros > 0) {
                if (m_listAudioData.empty()) {
                    --m_iPlayNum;
                    sleepMicros = m_iIntervalMicros;
                    restart = true;
                }
            } else if (m_listAudioData.size() < 5) {
                --m_iPlayNum;
                restart = true;
            }
        }
        // Copied under the lock, as playAudioByName() may replace the name during the sleep.
        name = m_strName;
    }
    if (restart) {
        if (sleepMicros > 0) SystemClock::current().sleepMicros(static_cast<uint32_t>(sleepMicros));
        if (CameraDevice* device = CameraDevice::current()) device->startDecodingAudio(soundPath() + name);
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Tests the fields afresh, since another thread may have stopped or replaced the sound
        // meanwhile. The time must fall below 0: with 2 seconds and ticks of 0.5, the fourth tick
        // reaches 0 and the fifth can end it.
        if (!m_bPlaying || !m_listAudioData.empty() || m_iPlayNum > 0 || !(m_fTimeLeft < 0)) return;
        m_bPlaying = false;
        log("m_listAudioData.size() == 0 && m_iPlayNum <= 0");
    }
    if (CameraDevice* device = CameraDevice::current()) device->stopPlayPCMAudio();
}

bool AudioController::isPlayingByName() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bPlaying;
}

bool AudioController::isPlayingData() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bPlayingData;
}

int AudioController::getPlayNum() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_iPlayNum;
}

int AudioController::getCurStatus() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_iCurStatus;
}

void AudioController::setCurStatus(int status) {
    log("m_iCurStatus:%d", status);
    std::lock_guard<std::mutex> lock(m_lock);
    m_iCurStatus = status;
}
