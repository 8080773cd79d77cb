#pragma once

#include <cstdint>
#include <functional>

#include "core/foundation/LinuxLock.h"

// The camera's motion on/off state machine: turns one yes-or-no motion finding per pass
// into motion-start and motion-end reports to the installed PlatformEvents, the end no
// sooner than the hold time after the start. Times and the 10 ms pace come from the
// process clock. Meant for one owning thread; only updateImage takes the lock.
class VideoDetecter {
public:
    enum State { kStarting = 0, kStill = 1, kMoving = 2 };
    // Whether this pass found motion. This build compares no frames: by default never.
    using MotionFinding = std::function<bool()>;

    explicit VideoDetecter(int sensitivity);
    VideoDetecter(const VideoDetecter&) = delete;
    VideoDetecter& operator=(const VideoDetecter&) = delete;

    void updateImage(const unsigned char* data, int width, int height, int length);
    // One pass: sleeps 10 ms, then acts on the state and the pass's finding.
    void detect();
    // 0 is stored as 1. Returns the value stored.
    int setSensitivity(int sensitivity);
    void setSensitivityRatio(int ratio);
    void turnOnDetection();
    void turnOffDetection();
    // Hold time in seconds; returns the machine to its start.
    void setDelayTime(int seconds);

    void setMotionFinding(MotionFinding finding);
    int state() const { return m_iState; }
    int sensitivity() const { return m_iSensitivity; }
    int sensitivityRatio() const { return m_iSensitivityRatio; }
    int holdTime() const { return m_iDelayTime; }
    bool isDetecting() const { return m_bDetecting; }

private:
    int m_iSensitivity;
    int m_iSensitivityRatio = 1;
    int m_iState = kStarting;
    bool m_bDetecting = false;
    int m_iDelayTime = 3;
    int64_t m_lastMotionTime = 0;
    LinuxLock m_lock;
    MotionFinding m_finding;
};
