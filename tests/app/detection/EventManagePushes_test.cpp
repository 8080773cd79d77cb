// The event manager's motion and people pushes: their 0x41 bodies, and the intervals that
// hold them back; the cloud-detection worker's answers going back through removeRequest.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/detection/AIService.h"
#include "app/detection/EventManage.h"
#include "app/detection/FaceKeepLiveClient.h"
#include "core/account/AccountData.h"
#include "core/account/LoginStep.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonText.h"
#include "core/hub/HubContral.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/FakeClock.h"

namespace {

// One frame as the tap saw it. The tap's second and fifth arguments are dropped; mode is kept so
// that events() can check how each event frame was sealed.
struct Sent {
    uint8_t cmd;
    std::string payload;
    int32_t mode;
};

// Catches what the event manager sends by tapping the session's link, so nothing has to be
// received at the other end. The manager and the account are process-wide singletons whose state
// outlives a test, which is why SetUp puts the intervals back. Detection workers may send from
// their own threads, so m_sent is touched only under m_lock.
class EventPushes : public ::testing::Test {
protected:
    void SetUp() override {
        // The two intervals differ, so an expectation of 600 or 120 also shows which setting a
        // countdown was started from.
        AccountData::getInstance()->setAiMotionCheckIntervalTime(600);
        AccountData::getInstance()->setPeopleEventIntervalTime(120);
        // A countdown left running by an earlier test would otherwise hold back the first push of
        // this one.
        EventManage::getInstance()->cleanCheckIntervalTime();
        // The session's link (no process link is made outside the start root).
        AccountData::cloudLink()->setFrameTap(
            [this](uint8_t cmd, uint8_t, const std::string& payload, int32_t mode, uint32_t) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_sent.push_back({cmd, payload, mode});
            });
    }
    // The tap's lambda holds this fixture's address, so it has to be gone before the fixture is
    // destroyed.
    void TearDown() override { AccountData::cloudLink()->setFrameTap(nullptr); }

    // The 0x41 bodies sent so far; log lines travel as net-error frames.
    std::vector<MYJson::Value> events() {
        // Held for the whole copy: the caller gets a snapshot and can index it while workers go on
        // sending.
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<MYJson::Value> out;
        for (const Sent& s : m_sent) {
            if (s.cmd != FRAME_CMD_EVENT_PRODUCE) continue;
            EXPECT_EQ(s.mode, FRAME_ENCRYPT_AES);
            out.push_back(jsonFromString(s.payload));
        }
        return out;
    }
    bool logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const Sent& s : m_sent) {
            // A substring match, so a test can name just the part of a log line it cares about.
            if (s.cmd == FRAME_CMD_NET_ERROR && s.payload.find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::mutex m_lock;
    std::vector<Sent> m_sent;
    EventManage& events_ = *EventManage::getInstance();
};

TEST_F(EventPushes, MotionPushCarriesTagWholePercentAndUrlThenWaitsItsInterval) {
    events_.sendMotionPush("https://s3/a.jpg", "person", 0.879f);
    events_.sendMotionPush("https://s3/b.jpg", "car", 0.5f);  // held back
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["type"].asInt(), 1);
    EXPECT_EQ(sent[0]["MotionTag"].asString(), "person");
    // The score is cut to a whole percent, not rounded: 0.879 gives 87, where rounding would give
    // 88.
    EXPECT_EQ(sent[0]["Score"].asInt(), 87);
    EXPECT_EQ(sent[0]["SnapshotUrl"].asString(), "https://s3/a.jpg");
    EXPECT_TRUE(logged("sendMotionPush motion sendPush true MotionTag : person score 87, SnapshotUrl: https://s3/a.jpg"));
    // Still the full 600: the countdown moves by the time handed to update(), not by the wall
    // clock, which lets the test step it exactly.
    EXPECT_FLOAT_EQ(events_.getIntervalLeft(EventManage::EventKind::AiCheckPause), 600.0f);

    // Uses up exactly what is left, 600 - 600 = 0, and a countdown at zero lets the next push
    // through.
    events_.update(600.0f);
    events_.sendMotionPush("", "", 0.5f);
    const auto later = events();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_FALSE(later[1].isMember("MotionTag"));
    // A score of 0.5 was passed, yet without a tag it is left out along with the empty fields.
    EXPECT_FALSE(later[1].isMember("Score"));
    EXPECT_FALSE(later[1].isMember("SnapshotUrl"));
}

TEST_F(EventPushes, PauseAiCheckHoldsMotionPushesBack) {
    // No push has gone out before this, so the hold seen below comes from the pause alone.
    events_.pauseAiCheck();
    EXPECT_TRUE(logged("pauseAiCheck"));
    events_.sendMotionPush("https://s3/a.jpg", "person", 0.9f);
    EXPECT_TRUE(events().empty());
}

TEST_F(EventPushes, AnArmLevelResetZeroesEveryIntervalAndAsksTheDetectionServiceToo) {
    using Kind = EventManage::EventKind;
    const Kind kinds[] = {Kind::Motion,     Kind::People,     Kind::Sound,     Kind::SoundPush,
                          Kind::MotionPush, Kind::PeoplePush, Kind::MotionBig, Kind::AiCheckPause};
    for (Kind kind : kinds) events_.setIntervalLeft(kind, 30.0f);
    // Takes away a request that an earlier test may have left in the shared service; otherwise the
    // pending check below could pass without resetTimers() doing anything.
    AIService::getInstance()->takeTimerReset();

    // As the hub controller reaches it on a security broadcast.
    std::shared_ptr<DetectionEvents> side = EventManage::detectionEvents();
    side->resetTimers();

    for (Kind kind : kinds) EXPECT_EQ(events_.getIntervalLeft(kind), 0.0f) << static_cast<int>(kind);
    EXPECT_TRUE(AIService::getInstance()->isTimerResetPending());
    EXPECT_TRUE(AIService::getInstance()->takeTimerReset());
    EXPECT_FALSE(AIService::getInstance()->isTimerResetPending()) << "taken once";
    events_.sendMotionPush("https://s3/a.jpg", "person", 0.9f);
    EXPECT_EQ(events().size(), 1u) << "the push countdown no longer holds it back";
}

TEST_F(EventPushes, PeoplePushWithinItsIntervalIsSentSilenced) {
    events_.sendPeoplePush("https://s3/f.jpg", "u2", "Ben");
    // Unlike a motion push inside its interval, which is dropped, this one still goes out, marked
    // nopush and noemail and without its snapshot address.
    events_.sendPeoplePush("https://s3/g.jpg", "u3", "Cy");
    const auto sent = events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["type"].asInt(), 5);
    EXPECT_EQ(sent[0]["person_uid"].asString(), "u2");
    EXPECT_EQ(sent[0]["name"].asString(), "Ben");
    EXPECT_EQ(sent[0]["SnapshotUrl"].asString(), "https://s3/f.jpg");
    EXPECT_FALSE(sent[0].isMember("nopush"));
    EXPECT_TRUE(sent[1]["nopush"].asBool());
    EXPECT_TRUE(sent[1]["noemail"].asBool());
    EXPECT_FALSE(sent[1].isMember("SnapshotUrl"));
    EXPECT_FLOAT_EQ(events_.getIntervalLeft(EventManage::EventKind::People), 120.0f);
}

// The workers hand each request to their detection call and its answer back to the
// controller: two differing answers are motion, pushed by the event manager.
TEST_F(EventPushes, WorkersAnswerThroughTheControllerAndMotionReachesTheEventManager) {
    // The clock and the account are declared before the controller, so they are destroyed after it
    // and its workers can use them to the end.
    FakeClock clock(1714572300, 0);
    FreshAccount account;
    account.setLoginStep(LoginSteps::kSignedIn);
    // Odd request ids get an answer with a dog, even ones an empty list, so two requests with
    // consecutive ids differ whichever worker takes them.
    auto script = [](const DetectionRequest& request) -> std::string {
        return request.requestId % 2
                   ? R"({"s3_image":"https://s3/1.jpg","objects":[{"class":"dog","score":0.6,"bounding":[0,0,1,1]}]})"
                   : R"({"s3_image":"https://s3/2.jpg","objects":[]})";
    };
    HubContral hub(account, std::make_shared<FaceKeepLiveClientFactory>(script));
    hub.useDetectionEvents(EventManage::detectionEvents());
    hub.useDetectionSettings([] { return DetectionCameraSettings{1, true, true, true, true}; });
    ASSERT_TRUE(hub.init());
    hub.pushCacheImage();
    hub.pushCacheImage();
    hub.pushMotionImage();
    hub.pushMotionImage();
    // Gives the workers about 20 seconds at most, in steps of 1 ms, and goes on as soon as the
    // first event is seen.
    for (int i = 0; i < 20000 && events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["MotionTag"].asString(), "dog");
    EXPECT_EQ(sent[0]["Score"].asInt(), 60);
    EXPECT_EQ(sent[0]["SnapshotUrl"].asString(), "https://s3/1.jpg");
    // Waited for separately, because the event can be sent before the last request has left the
    // queue.
    for (int i = 0; i < 20000 && !hub.queuedRequests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(hub.queuedRequests().empty());
}

// Without a detection call a request is answered as a failed call: it leaves the queue.
TEST(FaceKeepLiveClientDefaults, UnreachedDetectionCallTakesTheRequestOut) {
    FakeClock clock(1714572300, 0);
    FreshAccount account;
    account.setLoginStep(LoginSteps::kSignedIn);
    // With no factory the controller makes no workers, so the one built below is the only one that
    // can answer.
    HubContral hub(account, nullptr);
    hub.useDetectionSettings([] { return DetectionCameraSettings{1, true, true, true, true}; });
    hub.pushCacheImage();
    hub.pushMotionImage();
    // Declared after the controller it refers to, so it is destroyed first.
    FaceKeepLiveClient worker(hub);
    for (int i = 0; i < 20000 && worker.answered() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(worker.answered(), 1u);
    EXPECT_TRUE(hub.queuedRequests().empty());
}

}  // namespace
