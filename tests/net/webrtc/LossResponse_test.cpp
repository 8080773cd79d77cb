/*
 * Feeds made-up sequences of RTCP feedback through net::respondToLoss and checks when a stream
 * goes to key frames only, when it gets all frames back and how often a key frame is asked for.
 * Builders make one kind of feedback each, every() repeats it over a stretch of time, and
 * operator+ merges stretches into one timeline. The test carries the returned state from event to
 * event, so the order matters. Time is just a number in each event, and nothing sleeps.
 */
#include "net/webrtc/LossResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using net::RtcpFeedback;

// One datagram (or a tick: nothing in it) at a time in ms.
struct At {
    int64_t ms;
    RtcpFeedback feedback;
};
using Events = std::vector<At>;

RtcpFeedback nack() { RtcpFeedback f; f.nacks = 1; return f; }
RtcpFeedback pli() { RtcpFeedback f; f.pictureLosses = 1; return f; }
RtcpFeedback fir() { RtcpFeedback f; f.fullIntraRequests = 1; return f; }
RtcpFeedback remb() { RtcpFeedback f; f.bitrateEstimates = 1; return f; }
RtcpFeedback bye() { RtcpFeedback f; f.goodbyes = 1; return f; }
RtcpFeedback tick() { return RtcpFeedback{}; }
// A datagram that could not be read, its first packets NACKs.
RtcpFeedback malformed() { RtcpFeedback f; f.nacks = 40; f.error = "errCompoundTail"; return f; }

// `feedback` every `stepMs` from `fromMs` up to (not including) `toMs`.
Events every(int64_t fromMs, int64_t toMs, int64_t stepMs, const RtcpFeedback& feedback) {
    Events events;
    // The end is left out so that stretches can meet: NACKs every 50 ms from 0 to 1000 are 20
    // events, the last at 950, and a stretch from 1000 on repeats none. `stepMs` must be above 0
    // or the loop does not end.
    for (int64_t ms = fromMs; ms < toMs; ms += stepMs) events.push_back({ms, feedback});
    return events;
}
// Both, in time order.
Events operator+(Events first, const Events& then) {
    first.insert(first.end(), then.begin(), then.end());
    // Stable, so at equal times the events of the left operand come first.
    std::stable_sort(first.begin(), first.end(), [](const At& a, const At& b) { return a.ms < b.ms; });
    return first;
}
// Video ticks at 15 fps, as the samples drive them.
Events frames(int64_t fromMs, int64_t toMs) { return every(fromMs, toMs, 66, tick()); }

struct LossCase {
    const char* name;
    Events events;
    bool keyFrameOnlyAtEnd;
    // Counts switches both ways: entering and leaving make 2, and entering again makes 3.
    int modeChanges;
    int keyFramesAsked;
};

void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

class LossResponse : public testing::TestWithParam<LossCase> {};

TEST_P(LossResponse, DecidesTheModeFromTheFeedback) {
    const LossCase& c = GetParam();
    // The defaults: 20 NACKs in 2 s enter, 3 s under half of that leave.
    const net::LossResponseSettings settings;
    net::LossState state;
    int changes = 0, asked = 0;
    for (const At& at : c.events) {
        net::LossStep step = net::respondToLoss(state, at.feedback, at.ms, settings);
        // The decision keeps its memory only in this value; without handing it on, each event
        // would be judged as if it were the first.
        state = step.state;
        changes += step.modeChanged;
        asked += step.keyFrameAsked;
    }
    EXPECT_EQ(state.keyFrameOnly, c.keyFrameOnlyAtEnd);
    EXPECT_EQ(changes, c.modeChanges);
    EXPECT_EQ(asked, c.keyFramesAsked);
}

// The cases sit close to the limits. Every 20 ms up to 380 gives 19 NACKs, one short of the 20
// that enter the mode. One every 140 ms makes about 15 in 2 s, never enough. To leave, the rate
// has to fall under 10 in 2 s: one every 180 ms still makes 11 or more, one every 500 ms only 4.
INSTANTIATE_TEST_SUITE_P(
    Feedback, LossResponse,
    testing::Values(
        LossCase{"OneNack_ChangesNothing", frames(0, 500) + Events{{500, nack()}} + frames(520, 10000), false, 0, 0},
        LossCase{"PictureLoss_AsksForAKeyFrame", frames(0, 500) + Events{{500, pli()}} + frames(520, 2000), false, 0,
                 1},
        LossCase{"FullIntraRequest_AsksForAKeyFrame", Events{{0, fir()}, {10, fir()}}, false, 0, 2},
        LossCase{"BitrateEstimates_ChangeNothing", every(0, 10000, 1000, remb()), false, 0, 0},
        LossCase{"Goodbye_ChangesNothing", Events{{0, bye()}}, false, 0, 0},
        LossCase{"MalformedDatagram_CountsNothing", every(0, 1000, 10, malformed()), false, 0, 0},
        // 2 % of 180 packets a second is four losses a second: under the limit.
        LossCase{"ModerateLoss_NeverKeyFramesOnly", every(0, 30000, 250, nack()) + frames(0, 30000), false, 0, 0},
        // The viewer's start: a burst of NACKs, then none.
        LossCase{"ABurstUnderTheLimit_ChangesNothing", every(0, 380, 20, nack()) + frames(400, 5000), false, 0, 0},
        LossCase{"SustainedLoss_KeyFramesOnly", every(0, 2000, 50, nack()), true, 1, 0},
        LossCase{"TheLimitSpreadOverTwoWindows_ChangesNothing", every(0, 4000, 140, nack()), false, 0, 0},
        LossCase{"ACleanStretch_AllFramesAgain", every(0, 1000, 50, nack()) + frames(1000, 5100), false, 2, 0},
        LossCase{"CleanButShorterThanTheStretch_StillKeyFramesOnly", every(0, 1000, 50, nack()) + frames(1000, 3900),
                 true, 1, 0},
        LossCase{"LossEasedToHalfTheLimit_StaysKeyFramesOnly",
                 every(0, 1000, 50, nack()) + every(1000, 12000, 180, nack()), true, 1, 0},
        LossCase{"LossEasedBelowHalf_AllFramesAgain", every(0, 1000, 50, nack()) + every(1000, 6100, 500, nack()),
                 false, 2, 0},
        LossCase{"NoFeedbackAtAllForLong_AllFramesAgain", every(0, 1000, 50, nack()) + Events{{60000, tick()}}, false,
                 2, 0},
        LossCase{"LossComesBack_KeyFramesOnlyAgain",
                 every(0, 1000, 50, nack()) + frames(1000, 6000) + every(6000, 7000, 50, nack()), true, 3, 0}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

}  // namespace
