/*
 * Steps a three-state machine once per detect() call and reports its start and end changes through
 * PlatformEvents. A pass without motion must take it from kStarting to kStill before a start can
 * be reported. Turning detection on or off, or changing the hold time, goes back to kStarting, so
 * the next start report needs a quiet pass first.
 */
#include "core/firmware/camera/VideoDetecter.h"

#include <cstdio>
#include <utility>

#include "core/firmware/camera/PlatformEvents.h"
#include "core/foundation/ScopedLock.h"
#include "core/foundation/SystemClock.h"

namespace {

void reportMotion(bool moving) {
    if (PlatformEvents* events = PlatformEvents::current()) events->updateMotionStatus(moving, false);
}

void say(const char* what) {
    printf("motion detect ######### %s\n", what);
    fflush(stdout);
}

}  // namespace

VideoDetecter::VideoDetecter(int sensitivity) : m_iSensitivity(sensitivity) {}

void VideoDetecter::updateImage(const unsigned char*, int, int, int) { ScopedLock lock(&m_lock); }

void VideoDetecter::detect() {
    // Sleeping before the check keeps a loop around detect() paced while detection is off.
    SystemClock::current().sleepMicros(10000);
    if (!m_bDetecting) return;
    // An unset finding counts as no motion; calling an empty std::function would throw.
    const bool motion = m_finding && m_finding();
    const int64_t now = SystemClock::current().now().tv_sec;
    switch (m_iState) {
        case kStarting:
            if (!motion) {
                m_iState = kStill;
                say("initing video");
            }
            break;
        case kStill:
            if (motion) {
                m_lastMotionTime = now;
                m_iState = kMoving;
                say("moving");
                reportMotion(true);
            }
            break;
        case kMoving:
            // Later motion does not refresh m_lastMotionTime: with a hold of 3 and a start at 100,
            // a quiet pass at 102 stays and one at 103 ends.
            if (!motion && now - m_lastMotionTime >= m_iDelayTime) {
                m_iState = kStill;
                say("no move");
                reportMotion(false);
            }
            break;
        default:
            break;
    }
}

int VideoDetecter::setSensitivity(int sensitivity) {
    m_iSensitivity = sensitivity == 0 ? 1 : sensitivity;
    return m_iSensitivity;
}

void VideoDetecter::setSensitivityRatio(int ratio) { m_iSensitivityRatio = ratio; }

void VideoDetecter::turnOnDetection() {
    m_bDetecting = true;
    m_iState = kStarting;
    m_lastMotionTime = 0;
}

void VideoDetecter::turnOffDetection() {
    m_bDetecting = false;
    m_iState = kStarting;
    m_lastMotionTime = 0;
}

void VideoDetecter::setDelayTime(int seconds) {
    m_iDelayTime = seconds;
    m_iState = kStarting;
    m_lastMotionTime = 0;
}

void VideoDetecter::setMotionFinding(MotionFinding finding) { m_finding = std::move(finding); }
