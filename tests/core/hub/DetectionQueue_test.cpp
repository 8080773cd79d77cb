// The hub controller's detection request queue on the fake clock: its gates, the cache of
// two, the limits, the hand-out to the workers and the face-check window of the tick.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/core/hub/DetectionFixture.h"

namespace {

using namespace hubtest;

std::vector<uint64_t> ids(const std::vector<DetectionRequest>& requests) {
    std::vector<uint64_t> out;
    for (const auto& request : requests) out.push_back(request.requestId);
    return out;
}

// The search resumes one character after each hit, and a hit counts only as a whole message:
// "pushFaceImage 1" would not count inside the line "pushFaceImage 1 2".
int countLines(const std::string& out, const std::string& text) {
    int n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
        // Whole message only: the stamp ends with "] ", the message with the line feed.
        if (at >= 2 && out.compare(at - 2, 2, "] ") == 0 && out.compare(at + text.size(), 1, "\n") == 0) ++n;
    }
    return n;
}

struct GateCase {
    const char* name;
    int64_t clock;
    int32_t loginStep;
    bool made;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class DetectionGates : public DetectionTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(DetectionGates, PushesOnlyFrom2018WhenSignedIn) {
    const GateCase& c = GetParam();
    FakeClock clock(c.clock, 0);
    m_account.setLoginStep(c.loginStep);
    testing::internal::CaptureStdout();
    m_hub.pushCacheImage();
    m_hub.pushMotionImage();
    m_hub.pushFaceImage("jpeg");
    const std::string out = testing::internal::GetCapturedStdout();
    // One request went through the cache into the queue and one face request went straight in,
    // which makes 2 and leaves the cache empty. With a gate closed nothing is cached, queued or
    // logged.
    EXPECT_EQ(m_hub.queuedRequests().size(), c.made ? 2u : 0u);
    EXPECT_EQ(m_hub.cachedRequests().size(), 0u);
    if (c.made) {
        EXPECT_EQ(m_hub.queuedRequests().front().requestTime, static_cast<uint64_t>(c.clock));
    } else {
        EXPECT_EQ(out, "");
    }
}

// 1514764800 is the first second of 2018 in UTC and passes; the second before it does not. Steps
// 11 and 13 both fail around the accepted 12, so the gate is an exact match and not a minimum.
INSTANTIATE_TEST_SUITE_P(Table, DetectionGates,
                         ::testing::Values(GateCase{"ClockBefore2018", 1514764799, 12, false},
                                           GateCase{"ClockAt2018", 1514764800, 12, true},
                                           GateCase{"NotSignedIn", 1514764800, 11, false},
                                           GateCase{"HubInfoStep", 1714572300, 13, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetectionTest, FirstRequestOfTheRunHasIdOne) {
    // ctest runs each test in a process of its own; run with others it has nothing to show.
    if (HubContral::nextRequestId() != 1) GTEST_SKIP() << "requests were made earlier in this process";
    // Reading nextRequestId does not use the id up, so the request made after the check still gets
    // 1.
    m_hub.pushCacheImage();
    EXPECT_EQ(ids(m_hub.cachedRequests()), (std::vector<uint64_t>{1}));
}

TEST_F(DetectionTest, CacheKeepsTheTwoNewestAndIdsGrowByOne) {
    const uint64_t first = HubContral::nextRequestId();
    m_account.setDetectObjectRegion("eu-west-1");
    m_account.setFaceRecognitionRegion("us-east-2");
    m_account.setLambdaAuthCode("code");
    m_account.setMotionSnapshotData("\xff\xd8snap", 6);
    // The three requests take first, first + 1 and first + 2; the cache holds two, so the third
    // push drops the oldest.
    for (int i = 0; i < 3; ++i) m_hub.pushCacheImage();
    const std::vector<DetectionRequest> cache = m_hub.cachedRequests();
    EXPECT_EQ(ids(cache), (std::vector<uint64_t>{first + 1, first + 2}));
    EXPECT_EQ(cache[0].region, "eu-west-1");
    EXPECT_EQ(cache[0].authCode, "code");
    EXPECT_EQ(cache[0].picture, std::string("\xff\xd8snap", 6));
    EXPECT_EQ(cache[0].iRequesting, 0);
    EXPECT_TRUE(cache[0].result.empty());

    // A face request skips the cache. It takes its id from the same counter, its region from the
    // face recognition setting and its picture from the argument, not from the stored snapshot.
    m_hub.pushFaceImage("face");
    const DetectionRequest face = m_hub.queuedRequests().back();
    EXPECT_EQ(face.requestId, first + 3);
    EXPECT_EQ(face.region, "us-east-2");
    EXPECT_EQ(face.picture, "face");
}

TEST_F(DetectionTest, MotionQueueStopsAtSixAndKeepsTheCachedRequest) {
    // Each round moves its cached request on, so six rounds leave 6 queued and none cached; the
    // push after them supplies the request whose move is refused.
    for (int i = 0; i < 6; ++i) queueOne();
    m_hub.pushCacheImage();
    const auto queued = ids(m_hub.queuedRequests());
    const auto cached = ids(m_hub.cachedRequests());
    testing::internal::CaptureStdout();
    m_hub.pushMotionImage();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countLines(out, "pushMotionImage 1"), 1);
    EXPECT_EQ(countLines(out, "m_listRequest.size() >= 6 : 6"), 1);
    EXPECT_EQ(countLines(out, "pushMotionImage 2"), 0);
    EXPECT_EQ(ids(m_hub.queuedRequests()), queued);
    EXPECT_EQ(ids(m_hub.cachedRequests()), cached);
}

TEST_F(DetectionTest, FaceQueueStopsAtThreeWhileMotionGoesOnToSix) {
    m_hub.pushFaceImage("a");
    m_hub.pushFaceImage("b");
    testing::internal::CaptureStdout();
    // With 2 queued the third face request still fits; the fourth finds 3 and is refused.
    m_hub.pushFaceImage("cc");
    m_hub.pushFaceImage("d");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countLines(out, "pushFaceImage 1 2"), 1);
    EXPECT_EQ(countLines(out, "pushFaceImage 2"), 1);
    EXPECT_EQ(countLines(out, "pushFaceImage m_listRequest.size() >= 3 : 3"), 1);
    EXPECT_EQ(m_hub.queuedRequests().size(), 3u);
    // Motion requests share the queue: three more fit on top of the 3 face requests, and the
    // fourth round is stopped at 6.
    for (int i = 0; i < 4; ++i) queueOne();
    EXPECT_EQ(m_hub.queuedRequests().size(), 6u);
}

// A request with id 0 means that nothing is waiting. Handing one out sets iRequesting to 1 on the
// queued entry and leaves it in the list, and the next call passes over it.
TEST_F(DetectionTest, EachRequestIsHandedOutOnce) {
    EXPECT_EQ(m_hub.getRequest().requestId, 0u);
    queueOne();
    const DetectionRequest first = m_hub.getRequest();
    EXPECT_NE(first.requestId, 0u);
    EXPECT_EQ(first.iRequesting, 1);
    const DetectionRequest second = m_hub.getRequest();
    EXPECT_EQ(second.requestId, 0u);
    EXPECT_TRUE(second.region.empty());
    ASSERT_EQ(m_hub.queuedRequests().size(), 1u);  // handed out, still queued
    EXPECT_EQ(m_hub.queuedRequests()[0].iRequesting, 1);
}

TEST_F(DetectionTest, SwitchOnsRestartTheWindowAndASwitchOffZeroesTheCount) {
    m_account.setAiCheckTime(7);
    m_hub.setFaceCheck(true);
    m_hub.update(0.5f);
    // The tick took the window from 7 to 6.5 s. Switching on again while already on refills it to
    // 7 and counts a second switch-on, but the total open time of 0.5 s is kept.
    m_hub.setFaceCheck(true);
    HubContral::FaceCheckState state = m_hub.faceCheckState();
    EXPECT_TRUE(state.on);
    EXPECT_FLOAT_EQ(state.windowLeft, 7.0f);
    EXPECT_EQ(state.switchOns, 2);
    EXPECT_FLOAT_EQ(state.totalTime, 0.5f);
    m_hub.setFaceCheck(false);
    state = m_hub.faceCheckState();
    EXPECT_FALSE(state.on);
    EXPECT_EQ(state.switchOns, 0);
    EXPECT_FLOAT_EQ(state.totalTime, 0.0f);
    EXPECT_FLOAT_EQ(state.windowLeft, 7.0f);
}

TEST_F(DetectionTest, WindowOfThreeSecondsMovesFiveRequestsAndClosesAtMinusOneAndAHalf) {
    m_account.setAiCheckTime(3);
    m_hub.update(0.5f);  // a request cached before the switch-on
    m_hub.setFaceCheck(true);
    std::vector<int> moved;
    std::vector<bool> on;
    for (int tick = 0; tick < 10; ++tick) {
        testing::internal::CaptureStdout();
        m_hub.update(0.5f);
        moved.push_back(countLines(testing::internal::GetCapturedStdout(), "pushMotionImage 2"));
        on.push_back(m_hub.faceCheckState().on);
    }
    // Window left after each tick: 2.5 2.0 1.5 1.0 0.5 | 0.0 -0.5 -1.0 -1.5(off) | off.
    EXPECT_EQ(moved, (std::vector<int>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
    // Requests move only while time is left, so none do from 0.0 on. The switch goes off only
    // below -1: still on at -1.0, off at -1.5, and the remainder is then set to 0.
    EXPECT_EQ(on, (std::vector<bool>{true, true, true, true, true, true, true, true, false, false}));
    EXPECT_FLOAT_EQ(m_hub.faceCheckState().windowLeft, 0.0f);
    // Five is below the queue's limit of 6, so it was the window and not a full queue that ended
    // the moves.
    EXPECT_EQ(m_hub.queuedRequests().size(), 5u);
    EXPECT_EQ(m_events->pauses(), 0);
}

TEST_F(DetectionTest, TooManySwitchOnsPauseTheMotionPushesUntilTheWindowHasBeenOpenLongEnough) {
    // Each limit has to be exceeded, not just reached. The second switch-on keeps the 0.5 s
    // already counted, so the third tick comes to 1.5 s and clears the count instead of pausing a
    // second time.
    m_account.setAiCheckNumsC(1);
    m_account.setAiCheckTimeC(1);
    m_hub.setFaceCheck(true);
    m_hub.update(0.5f);
    EXPECT_EQ(m_events->pauses(), 0);  // one switch-on is not more than 1
    m_hub.setFaceCheck(true);
    m_hub.update(0.5f);  // open 1.0 s in all: not more than 1 s
    EXPECT_EQ(m_events->pauses(), 1);
    m_hub.update(0.5f);  // 1.5 s: the count starts again
    EXPECT_EQ(m_events->pauses(), 1);
    EXPECT_EQ(m_hub.faceCheckState().switchOns, 0);
}

TEST_F(DetectionTest, CleanRequestEmptiesTheQueueAndKeepsTheCache) {
    queueOne();
    queueOne();
    m_hub.pushCacheImage();
    const auto cached = ids(m_hub.cachedRequests());
    m_hub.cleanRequest();
    EXPECT_TRUE(m_hub.queuedRequests().empty());
    EXPECT_EQ(ids(m_hub.cachedRequests()), cached);
}

}  // namespace
