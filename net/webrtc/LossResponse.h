#pragma once

#include <chrono>
#include <cstdint>

#include "net/webrtc/Rtcp.h"

// How a viewer's video reacts to its loss reports. A lost packet is answered by a resend
// (RTX, done by webrtcbin from a short history) and a picture-loss request by the camera's
// next key frame, which goes out anyway; only sustained loss (more NACKs in a window than the
// limit) switches the viewer to key frames only, and a clean stretch switches it back. Pure:
// no clock, no threads; the peer feeds it each RTCP datagram and a tick per video sample.
namespace net {

struct LossResponseSettings {
    // NACK packets within one window that make the viewer's video key frames only.
    int nackLimit = 20;
    std::chrono::milliseconds window{2000};
    // Key frames only ends once this long passed with every window under half the limit.
    std::chrono::milliseconds cleanStretch{3000};
};

// The settings new peers take; the build's defaults until set. Any thread.
LossResponseSettings lossResponseSettings();
void setLossResponseSettings(const LossResponseSettings& settings);

struct LossState {
    bool keyFrameOnly = false;
    int64_t windowStartMs = 0;
    bool windowStarted = false;
    int nacksInWindow = 0;
    // The last time, while key frames only, the current window held half the limit or more.
    int64_t lastLossyMs = 0;
};

struct LossStep {
    LossState state;
    bool modeChanged = false;
    bool keyFrameAsked = false;  // a PLI or FIR: the next key frame answers it
    int nacksCounted = 0;        // the NACKs of the window that decided an entry
};

// The state after `feedback` arrived at `nowMs` (a steady clock's milliseconds). A tick is an
// empty RtcpFeedback; a datagram with an error changes nothing but the time.
LossStep respondToLoss(const LossState& state, const RtcpFeedback& feedback, int64_t nowMs,
                       const LossResponseSettings& settings);

}  // namespace net
