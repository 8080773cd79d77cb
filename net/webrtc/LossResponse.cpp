/*
 * Counts a viewer's NACKs in fixed windows to decide when its video drops to key frames only and
 * when it recovers. It works on a copy of the caller's state, so the caller must store the
 * returned state before the next call. The shared settings are copied in and out under one mutex.
 */
#include "net/webrtc/LossResponse.h"

#include <algorithm>
#include <mutex>

namespace net {

namespace {

std::mutex settingsMutex;

// Callers hold settingsMutex while they use the reference.
LossResponseSettings& stored() {
    static LossResponseSettings settings;
    return settings;
}

}  // namespace

LossResponseSettings lossResponseSettings() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return stored();
}

void setLossResponseSettings(const LossResponseSettings& settings) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    stored() = settings;
}

LossStep respondToLoss(const LossState& state, const RtcpFeedback& feedback, int64_t nowMs,
                       const LossResponseSettings& settings) {
    LossStep step;
    step.state = state;
    LossState& next = step.state;
    // At least 1 ms, because the window length is a divisor below.
    const int64_t windowMs = std::max<int64_t>(1, settings.window.count());
    const int limit = std::max(1, settings.nackLimit);
    // Half the limit keeps a viewer whose loss only eased from flapping in and out.
    const int lossyMark = std::max(1, limit / 2);

    if (!next.windowStarted) {
        next.windowStarted = true;
        next.windowStartMs = nowMs;
    } else if (nowMs - next.windowStartMs >= windowMs) {
        // With a 2000 ms window begun at 1000, a call at 7500 moves the start to 7000.
        next.nacksInWindow = 0;
        // Windows with no feedback in them passed too.
        next.windowStartMs += (nowMs - next.windowStartMs) / windowMs * windowMs;
    }

    if (feedback.error.empty()) {
        next.nacksInWindow += feedback.nacks;
        step.keyFrameAsked = feedback.pictureLosses > 0 || feedback.fullIntraRequests > 0;
    }

    if (!next.keyFrameOnly && next.nacksInWindow >= limit) {
        next.keyFrameOnly = true;
        next.lastLossyMs = nowMs;
        step.modeChanged = true;
        step.nacksCounted = next.nacksInWindow;
    } else if (next.keyFrameOnly) {
        // The count stays until the window rolls, so after reaching the mark even ticks restart
        // the clean stretch.
        if (next.nacksInWindow >= lossyMark) next.lastLossyMs = nowMs;
        if (nowMs - next.lastLossyMs >= settings.cleanStretch.count()) {
            next.keyFrameOnly = false;
            step.modeChanged = true;
        }
    }
    return step;
}

}  // namespace net
