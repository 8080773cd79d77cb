// Reads arbitrary bytes as a viewer's RTCP datagram and feeds the counts to the loss response,
// holding both to their promises: no more packets counted than walked, and a malformed
// datagram never switching the video to key frames only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/webrtc/LossResponse.h"
#include "net/webrtc/Rtcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const net::RtcpFeedback feedback = net::rtcpFeedback(data, size);
    const int counted = feedback.nacks + feedback.pictureLosses + feedback.fullIntraRequests +
                        feedback.bitrateEstimates + feedback.goodbyes;
    if (counted < 0 || counted > net::kMaxRtcpPacketsWalked) std::abort();
    if (size == 0 && feedback.error.empty()) std::abort();

    // The same datagram many times within a millisecond each: only readable ones may count.
    net::LossState state;
    const net::LossResponseSettings settings;
    for (int i = 0; i < 2 * settings.nackLimit; ++i) state = net::respondToLoss(state, feedback, i, settings).state;
    if (!feedback.error.empty() && state.keyFrameOnly) std::abort();
    if (feedback.error.empty() && feedback.nacks > 0 && !state.keyFrameOnly) std::abort();
    return 0;
}
