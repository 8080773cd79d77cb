/*
 * Turns a stream of volume values into start and end reports for sounds. detect() drives a
 * three-state machine: it collects volumes to learn a baseline, then waits in Quiet for a loud
 * value, and stays in Sound until the level has dropped and the delay is over. The setters take
 * effect at the next detect() call, and one mutex guards all the state.
 */
#include "core/stream/AudioDetecter.h"

#include "core/foundation/SystemClock.h"
#include "core/stream/SoundStatusSink.h"

namespace {
constexpr int64_t kBaselineRiseMicros = 1000000;
}

AudioDetecter::AudioDetecter(int sensitivity) : m_sensitivity(sensitivity) {}

void AudioDetecter::detect(int volume) {
    int report = -1;  // 1 start, 0 end
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_enabled) return;
        const timeval tv = SystemClock::current().now();
        const int64_t nowMicros = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
        // Distance above the baseline that counts as a sound: sensitivity 5 and ratio 6 give 40,
        // so with baseline 30 a sound starts at 70.
        const int level = m_sensitivity * m_ratio + 10;
        switch (m_state) {
            case Learning:
                // The first 20 calls only store their volume. The next one computes the average,
                // rounded toward zero, and its own volume is not judged.
                if (m_learned.size() >= kLearnedVolumes) {
                    int64_t sum = 0;
                    for (size_t i = 0; i < kLearnedVolumes; ++i) sum += m_learned[i];
                    m_baseline = static_cast<int>(sum / static_cast<int64_t>(kLearnedVolumes));
                    m_state = Quiet;
                } else {
                    m_learned.push_back(volume);
                }
                break;
            case Quiet:
                if (volume < m_baseline) {
                    m_baseline = volume;
                    m_minimumTime = nowMicros;
                }
                // A baseline that saw no new minimum for a second creeps up, so it follows a
                // room that got louder for good.
                if (nowMicros - m_minimumTime > kBaselineRiseMicros) ++m_baseline;
                if (volume >= m_baseline + level) {
                    m_lastDetection = tv.tv_sec;
                    m_state = Sound;
                    report = 1;
                }
                break;
            case Sound:
                // The delay counts in whole seconds from the start of the sound, and later loud
                // values do not extend it. With 5 seconds and a start at 100, a low volume at 103
                // changes nothing, while one at 105 ends the sound.
                if (volume < m_baseline + level && tv.tv_sec - m_lastDetection >= m_delaySeconds) {
                    m_state = Quiet;
                    report = 0;
                }
                break;
        }
    }
    if (report < 0) return;
    if (SoundStatusSink* sink = SoundStatusSink::current()) sink->updateSoundStatus(report == 1, false);
}

void AudioDetecter::setSensitivity(int sensitivity) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_sensitivity = sensitivity;
}

void AudioDetecter::setSensitivityRatio(int ratio) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_ratio = ratio;
}

void AudioDetecter::setDelayTime(int seconds) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_delaySeconds = seconds;
}

void AudioDetecter::turnOnDetection() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_enabled = true;
    // m_learned keeps its volumes, so once it is full the next detect() call goes straight to
    // Quiet.
    m_state = Learning;
}

void AudioDetecter::turnOffDetection() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_enabled = false;
    m_state = Learning;
}

int AudioDetecter::getState() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state;
}

int AudioDetecter::getBaseline() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_baseline;
}

int AudioDetecter::getSensitivity() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sensitivity;
}

int AudioDetecter::threshold() {
    std::lock_guard<std::mutex> lock(m_lock);
    // The same formula as in detect(); the two must change together.
    return m_baseline + m_sensitivity * m_ratio + 10;
}
