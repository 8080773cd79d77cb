#include <gtest/gtest.h>

#include "core/hub/CameraPlatform.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/base/Camera.h"
#include "app/camera/CameraList.h"
#include "app/detection/EventManage.h"
#include "core/foundation/NetWorkData.h"
#include "core/foundation/Scheduler.h"
#include "core/stream/AudioController.h"
#include "core/stream/CameraController.h"
#include "core/zwave/Pelwave.h"
#include "tests/support/ScriptedDeviceShell.h"
#include "tests/core/account/SessionFixture.h"
#include "tests/support/FakeClock.h"

namespace {

using Kind = EventManage::EventKind;

// Puts the event state's motion interval back afterwards.
struct MotionInterval {
    explicit MotionInterval(float seconds) { EventManage::getInstance()->setIntervalLeft(Kind::Motion, seconds); }
    ~MotionInterval() { EventManage::getInstance()->setIntervalLeft(Kind::Motion, 0); }
    float left() const { return EventManage::getInstance()->getIntervalLeft(Kind::Motion); }
};

const char kBroadcast[] = R"({"type":"hub edit","info":{}})";

}  // namespace

// ---- The two timers and their elapsed-time rule ----

class SessionTimers : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        m_session = AccountData::getInstance();
        m_session->setIsEnabled(true);
    }
    void TearDown() override {
        m_session->setSendCameraInfoTime(0);
        SessionTest::TearDown();
    }
    AccountData* m_session = nullptr;
};

TEST_F(SessionTimers, TheSessionFilesBothTimers) {
    EXPECT_TRUE(Scheduler::getInstance()->hasTimer("updateData"));
    EXPECT_TRUE(Scheduler::getInstance()->hasTimer("updateTime1"));
}

TEST_F(SessionTimers, ElapsedTimeAboveThreeSecondsReachesATickAsHalfASecond) {
    // Earlier than any clock the timers were filed with: the first pass only restarts them.
    FakeClock clock(1000000000);
    Scheduler::getInstance()->run();
    m_session->setSendCameraInfoTime(10.0f);
    clock.advance(5.0);
    Scheduler::getInstance()->run();
    EXPECT_FLOAT_EQ(m_session->getSendCameraInfoTime(), 9.5f);
    EXPECT_EQ(m_session->getLastUpdateTime(), clock.now().tv_sec);

    AccountData::updateTime1(3.0f);
    EXPECT_FLOAT_EQ(m_session->getSendCameraInfoTime(), 6.5f);
    AccountData::updateTime1(3.01f);
    EXPECT_FLOAT_EQ(m_session->getSendCameraInfoTime(), 6.0f);
}

// ---- The 0.5 s tick ----

struct CountdownCase {
    const char* name;
    uint32_t cameraId;
    float start;
    float tick;
    std::vector<float> after;  // the countdown after each tick
    int pushOnTick;            // 1-based; 0 for none
};

void PrintTo(const CountdownCase& c, std::ostream* os) { *os << c.name; }

class CameraInfoCountdown : public SessionTest, public testing::WithParamInterface<CountdownCase> {};

TEST_P(CameraInfoCountdown, PushesOnTheFirstTickAfterReachingZero) {
    const CountdownCase& c = GetParam();
    setHubCamera(c.cameraId);
    account.setSendCameraInfoTime(c.start);
    int pushedOn = 0;
    for (size_t i = 0; i < c.after.size(); ++i) {
        account.update1(c.tick);
        EXPECT_NEAR(account.getSendCameraInfoTime(), c.after[i], 1e-5) << "after tick " << i + 1;
        if (!sent.empty() && pushedOn == 0) pushedOn = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(pushedOn, c.pushOnTick);
    if (c.pushOnTick) {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(isServerRequest(sent[0], FRAME_CMD_CAMERA_EDIT, "{\"cameraId\":" + std::to_string(c.cameraId) + "}\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, CameraInfoCountdown,
    testing::Values(CountdownCase{"HalfSecondTicks", 44, 1.0f, 0.5f, {0.5f, -1.0f, 0.0f, 0.0f}, 3},
                    CountdownCase{"LongerTicks", 44, 1.0f, 0.6f, {0.4f, -0.2f, 0.0f, 0.0f}, 3},
                    CountdownCase{"NoHubCamera", 0, 1.0f, 0.5f, {0.5f, -1.0f, 0.0f}, 0},
                    CountdownCase{"Idle", 44, 0.0f, 0.5f, {0.0f, 0.0f}, 0}),
    [](const testing::TestParamInfo<CountdownCase>& info) { return info.param.name; });

TEST_F(SessionTest, SlowTickTicksTheHubControllerAndNothingWhileDisabled) {
    RecordingHub* hub = installHub();
    setHubCamera(44);
    account.update1(0.5f);
    EXPECT_EQ(hub->updates, std::vector<float>{0.5f});

    account.setIsEnabled(false);
    account.setSendCameraInfoTime(-1.0f);
    account.update1(0.5f);
    EXPECT_EQ(hub->updates.size(), 1u);
    EXPECT_FLOAT_EQ(account.getSendCameraInfoTime(), -1.0f);
    EXPECT_TRUE(sent.empty());
}

TEST_F(SessionTest, PendingLanReplyIsGivenUpAfterTenMinutes) {
    account.setSendUDPData(FRAME_CMD_GET_ADDR_ID, R"({"status":1})");
    for (int tick = 0; tick < 1199; ++tick) account.update1(0.5f);
    EXPECT_EQ(account.getSendUDPData(), R"({"status":1})");
    account.update1(0.5f);
    EXPECT_EQ(account.getSendUDPData(), "");

    // A new reply starts a new ten minutes.
    account.setSendUDPData(FRAME_CMD_GET_ADDR_ID, "again");
    for (int tick = 0; tick < 1199; ++tick) account.update1(0.5f);
    EXPECT_EQ(account.getSendUDPData(), "again");
}

TEST_F(SessionTest, BeepOnceMarksTheAudioPlayerBusy) {
    AudioController* audio = AudioController::getInstance();
    account.setPlayBeep(true);
    account.update1(0.5f);
    EXPECT_TRUE(audio->isPlayingByName());
    // The beep restarts at every tick while its starts last; only a stop ends it early.
    audio->update(300000.0f);
    EXPECT_TRUE(audio->isPlayingByName());
    audio->stopAudioPCM();
    EXPECT_FALSE(audio->isPlayingByName());
}

// ---- The 0.1 s tick ----

class FastTick : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        m_session = AccountData::getInstance();
        m_savedStep = m_session->getLoginStep();
        m_session->setIsEnabled(true);
        m_session->setIsScanning(false);
        m_session->setIsWifiSetting(false);
    }
    void TearDown() override {
        m_session->setLoginStep(m_savedStep);
        m_session->setIsEnabled(true);
        m_session->setIsScanning(false);
        NetWorkData::getInstance()->m_bAPDownRequest = false;
        NetWorkData::getInstance()->m_bLedBlink = false;
        SessionTest::TearDown();
    }
    void queue(uint8_t cmd, std::string payload, FrameOrigin origin = FrameOrigin::Cloud) {
        link->pushNetworkRecData(cmd, 0, kCloudSender, 1, std::move(payload), origin);
    }

    AccountData* m_session = nullptr;
    int32_t m_savedStep = -1;
};

TEST_F(FastTick, StampsTheHeartBeatWithTheClock) {
    FakeClock clock(1800000000);
    m_session->update(0.1f);
    EXPECT_EQ(m_session->getLastUpdateTime(), 1800000000);
    clock.advance(7.0);
    m_session->update(0.1f);
    EXPECT_EQ(m_session->getLastUpdateTime(), 1800000007);
}

TEST_F(FastTick, ReceivedFramesWaitUntilTheLinkIsConnectedThenGoInOrder) {
    queue(FRAME_CMD_EVENT_BROADCAST, R"({"n":1})");
    queue(FRAME_CMD_EVENT_BROADCAST, R"({"n":2})", FrameOrigin::DataChannel);
    queue(FRAME_CMD_EVENT_BROADCAST, R"({"n":3})");
    m_session->update(0.1f);
    EXPECT_TRUE(appMessages.empty());

    connectLink();
    m_session->update(0.1f);
    ASSERT_EQ(appMessages.size(), 2u);  // the viewer's forged notice is dropped
    EXPECT_EQ(jsonFromString(appMessages[0])["payload"].asString(), R"({"n":1})");
    EXPECT_EQ(jsonFromString(appMessages[1])["payload"].asString(), R"({"n":3})");
    m_session->update(0.1f);
    EXPECT_EQ(appMessages.size(), 2u);
}

// Frames read before the link dropped are handled by the core thread's next tick, not by
// the thread that drops the link (the receive thread, while the tick may be running).
TEST_F(FastTick, FramesReadBeforeADropAreHandledByTheNextTickNotTheLinksThread) {
    connectLink();
    queue(FRAME_CMD_EVENT_BROADCAST, R"({"n":1})");
    std::thread receiver([this] { link->Disconnect(); });
    receiver.join();
    EXPECT_TRUE(appMessages.empty()) << "handled on the link's thread";
    ASSERT_NE(link->GetConnectState(), 1);
    queue(FRAME_CMD_EVENT_BROADCAST, R"({"n":2})");  // after the drop: waits for the link
    m_session->update(0.1f);
    ASSERT_EQ(appMessages.size(), 1u);
    EXPECT_EQ(jsonFromString(appMessages[0])["payload"].asString(), R"({"n":1})");
    connectLink();
    m_session->update(0.1f);
    EXPECT_EQ(appMessages.size(), 2u);
}

TEST_F(FastTick, WifiScanWithoutSettingHoldsTheTickAfterTheHeartBeat) {
    FakeClock clock(1800000000);
    connectLink();
    queue(FRAME_CMD_EVENT_BROADCAST, kBroadcast);
    m_session->setIsScanning(true);
    m_session->update(0.1f);
    EXPECT_EQ(m_session->getLastUpdateTime(), 1800000000);
    EXPECT_TRUE(appMessages.empty());

    m_session->setIsWifiSetting(true);
    m_session->update(0.1f);
    EXPECT_EQ(appMessages.size(), 1u);
    m_session->setIsWifiSetting(false);
}

TEST_F(FastTick, EventStateIsTickedOnlyWhileSignedInEnabledAndConnected) {
    MotionInterval motion(10.0f);
    m_session->setLoginStep(12);
    m_session->update(0.5f);  // not connected
    EXPECT_FLOAT_EQ(motion.left(), 10.0f);

    connectLink();
    m_session->update(0.5f);
    EXPECT_FLOAT_EQ(motion.left(), 9.5f);

    m_session->setLoginStep(11);
    m_session->update(0.5f);
    EXPECT_FLOAT_EQ(motion.left(), 9.5f);

    // Disabled: frames are still dispatched, the event state is not ticked.
    m_session->setLoginStep(12);
    m_session->setIsEnabled(false);
    queue(FRAME_CMD_EVENT_BROADCAST, kBroadcast);
    m_session->update(0.5f);
    EXPECT_FLOAT_EQ(motion.left(), 9.5f);
    EXPECT_EQ(appMessages.size(), 1u);
}

// Frames are dispatched before the tick's refreshes and event state: a notice that ends
// the session in this tick already keeps the event state from being ticked.
TEST_F(FastTick, FramesAreHandledBeforeTheEventStateInTheSameTick) {
    MotionInterval motion(10.0f);
    m_session->setLoginStep(12);
    connectLink();
    queue(FRAME_CMD_NET_ERROR, R"({"code":4})");
    m_session->update(0.5f);
    EXPECT_EQ(m_session->getLoginStep(), -1);
    EXPECT_FLOAT_EQ(motion.left(), 10.0f);
}

TEST_F(FastTick, AccessPointGoesDownOnlyAfterSixtySeconds) {
    ScriptedDeviceShell board;
    NetWorkData* network = NetWorkData::getInstance();
    network->m_bAPDownRequest = true;
    for (int tick = 0; tick < 20; ++tick) m_session->update(3.0f);
    EXPECT_TRUE(network->m_bAPDownRequest);
    EXPECT_TRUE(board.calls().empty());
    m_session->update(0.1f);
    EXPECT_FALSE(network->m_bAPDownRequest);
    // The board's script, through the board's shell: nothing runs on the hub's own machine.
    ASSERT_EQ(board.calls().size(), 1u);
    EXPECT_EQ(board.calls()[0].what, "/mnt/mtd/DevManager/AP_down.sh");
    // The countdown starts again from 0 for a new request.
    network->m_bAPDownRequest = true;
    m_session->update(3.0f);
    EXPECT_TRUE(network->m_bAPDownRequest);
}

TEST_F(FastTick, LedBlinkTogglesOncePer120msWithoutSleeping) {
    FakeClock clock;
    NetWorkData::getInstance()->m_bLedBlink = true;
    int toggles = 0;
    for (int tick = 0; tick < 12; ++tick) {
        const bool before = LED_State_Blue;
        m_session->update(0.1f);
        if (LED_State_Blue != before) ++toggles;
    }
    EXPECT_EQ(clock.sleeps(), 0) << "the tick keeps its pace";
    EXPECT_EQ(toggles, 10) << "1.2 s of ticks";
    // A long stall gives one toggle, not a burst.
    const bool before = LED_State_Blue;
    m_session->update(2.9f);
    EXPECT_NE(LED_State_Blue, before);
    EXPECT_EQ(clock.sleeps(), 0);
}

// ---- Start-up hooks ----

TEST_F(SessionTest, ZwaveStartsOnceAndNeverForModelsWithoutIt) {
    port->startZwave();
    std::shared_ptr<Pel::Pelwave> first = port->zwave();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getPortName(), "/dev/ttyACM0");
    EXPECT_EQ(first->getWritableFolder(), m_writable);
    port->startZwave();
    EXPECT_EQ(port->zwave(), first);
    account.update1(0.5f);  // ticks the controller

    for (const char* serial : {"Z46-0001", "V83-0001"}) {
        setSerial(serial);
        FreshAccount other;
        other.loadData();
        HubSessionPort otherPort(other, reports, {});
        otherPort.startZwave();
        EXPECT_EQ(otherPort.zwave(), nullptr) << serial;
    }
}

TEST_F(SessionTest, TheSessionReachesTheControllerAndStreamAddressesThroughItsPort) {
    EXPECT_EQ(account.getHubContral(), nullptr) << "no controller before the sign-in makes one";
    auto hub = std::make_unique<HubContral>(account, nullptr);
    HubContral* made = hub.get();
    port->setHubController(std::move(hub));
    EXPECT_EQ(account.getHubContral(), made);

    // The application builds the address from its registry's camera.
    Camera camera;
    camera.id = 31;
    camera.username = "admin";
    camera.password = "a@b";
    camera.ip_address = "192.168.1.31";
    camera.video_url = "/live";
    ASSERT_TRUE(CameraList::getInstance()->addCamera(camera));
    EXPECT_EQ(account.signInPort().cameraVideoUrl(31), "rtsp://admin:a%40b@192.168.1.31:554/live");
    EXPECT_EQ(account.signInPort().cameraVideoUrl(32), "");
}

TEST_F(SessionTest, QrScannerStopsWithoutOneAndStartsOnce) {
    port->stopQRCodeScanner();
    EXPECT_FALSE(port->isQRCodeScanning());
    port->startQRCodeScanner();
    port->startQRCodeScanner();
    EXPECT_TRUE(port->isQRCodeScanning());
    port->stopQRCodeScanner();
    EXPECT_FALSE(port->isQRCodeScanning());
}

TEST_F(SessionTest, CameraControllerStartSetsTheFlagAndStoresThePassword) {
    AccountData* session = AccountData::getInstance();
    account.startCameraController();
    EXPECT_TRUE(account.getSpareFlag1());
    EXPECT_TRUE(CameraController::getInstance()->isRunning());
    EXPECT_EQ(session->getCameraPassword(), session->getCameraInfoPassword());
    CameraController::getInstance()->stop();
}
