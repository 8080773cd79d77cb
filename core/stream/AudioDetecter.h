#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// The hub camera's sound-level detector: learns a baseline from the first 20 volumes, reports
// the start of a sound when a volume rises to baseline + sensitivity x ratio + 10, and its end
// when the volume falls below that again at least the delay after the start. Reports go to the
// installed SoundStatusSink. Times come from the process clock. Safe from any thread; the sink
// is called with no lock held.
class AudioDetecter {
public:
    static constexpr size_t kLearnedVolumes = 20;

    explicit AudioDetecter(int sensitivity);

    // One measured volume (the AAC adapter's loudness); nothing while disabled.
    void detect(int volume);
    void setSensitivity(int sensitivity);
    void setSensitivityRatio(int ratio);
    void setDelayTime(int seconds);
    // Enable or disable; both return to learning (the baseline comes back from the first 20
    // volumes at the next call).
    void turnOnDetection();
    void turnOffDetection();

    enum State { Learning = 0, Quiet = 1, Sound = 2 };
    int getState();
    int getBaseline();
    int getSensitivity();
    // The volume from which a sound is reported.
    int threshold();

private:
    std::mutex m_lock;
    int m_sensitivity;
    int m_ratio = 6;
    int m_state = Learning;
    int m_baseline = 0;
    std::vector<int> m_learned;
    bool m_enabled = true;
    int m_delaySeconds = 5;
    int64_t m_lastDetection = 0;  // seconds
    int64_t m_minimumTime = 0;    // microseconds of the last new minimum
};
