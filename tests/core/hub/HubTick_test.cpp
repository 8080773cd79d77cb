// The hub controller's tick on scripted 0.5 s steps, with a thread-less cloud link whose
// state the test sets: the recording pass (the hub camera's local recorder, the cloud part
// and its standing clients), the client pass by link state, the alarm countdown and the
// audio player; then the alarm operations, the event hooks and peer-to-peer play.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/account/CameraData.h"
#include "core/storage/LocalStorageServer.h"
#include "core/stream/StreamRecordingStore.h"
#include "core/stream/AudioController.h"
#include "core/stream/LocalRecordingClient.h"
#include "core/stream/RecordingClient.h"
#include "tests/core/account/SessionFixture.h"
#include "tests/core/hub/HubFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingClipCache.h"

namespace {

using namespace hubtest;

constexpr uint32_t kHubCamera = 77;
constexpr float kTick = 0.5f;

class HubTick : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The hub camera's buffer is empty here: its recorders stay in their pass until stopped
        // instead of ending it at once.
        LocalRecordingClient::setPassForTests([](LocalRecordingClient& recorder) { recorder.holdUntilStopped(); });
        HubContral::setLastCloudRecordingPass(0);
        AudioController::getInstance()->cleanAudioData();
        AudioController::getInstance()->setCurStatus(2);
        account.setHubInfo(R"({"hubInfo":{"id":6}})");
        hubCamera(false);
        hub = std::make_unique<HubContral>(account, nullptr);
        hub->useCameraUrlSource([this](uint32_t camera) { return camera == noUrlCamera ? "" : "rtsp://10.0.0.9/live"; });
        hub->useStreamClientFactory([this](const std::string& url, uint32_t clientId, uint32_t camera) {
            auto client = std::make_shared<EncryptVideoClient>(url, clientId, camera, false, false);
            client->setStreamRunner(streams.runner(client.get()));
            ++made;
            return client;
        });
    }
    void TearDown() override {
        hub.reset();
        streams.endAll();
        LocalRecordingClient::setPassForTests({});
        SessionTest::TearDown();
    }

    // The hub camera's record (id 77) with local saving on or off.
    void hubCamera(bool saveLocal) {
        account.getCameraData()->setCameraInfo(R"({"status":1,"cameraInfo":{"id":77,"parameters":"{\"video_save_local\":)" +
                                               std::string(saveLocal ? "1" : "0") + R"(}"}})");
    }
    // A schedule of the camera that never covers now.
    void outOfSchedule(uint32_t camera) {
        MYJson::Value record(MYJson::objectValue);
        record["id"] = 4242 + camera;
        record["camera_id"] = camera;
        record["from"] = "0000";
        record["to"] = "2359";
        record["schedule_mask"] = 0;
        account.updateScheduleData(record);
    }
    void cameras(const std::vector<MYJson::Value>& objects) { setCameraList(account, objects); }
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            clock.advance(kTick);
            hub->update(kTick);
        }
    }

    FakeClock clock;
    EndableStreams streams;
    std::unique_ptr<HubContral> hub;
    uint32_t noUrlCamera = 0;
    int made = 0;
};

// ---- The hub camera's local recorder ----

TEST_F(HubTick, TheFirstTickMakesTheLocalRecorderAndTheNextPassComesOnTheThirdTick) {
    hubCamera(true);
    ASSERT_EQ(account.getCameraInfo().iCameraId, kHubCamera);
    ticks(1);
    std::shared_ptr<LocalRecordingClient> local = hub->getLocalRecordingClient();
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(local->isRunning());
    EXPECT_TRUE(local->isLocal());
    EXPECT_EQ(local->getCameraId(), kHubCamera);
    EXPECT_EQ(local->getClientId(), 0u);

    // A pass restarts a stopped recorder: the third tick after it, then every fifth.
    local->stop2();
    ticks(2);
    EXPECT_FALSE(local->isRunning());
    ticks(1);
    EXPECT_TRUE(local->isRunning());
    local->stop2();
    ticks(4);
    EXPECT_FALSE(local->isRunning());
    ticks(1);
    EXPECT_TRUE(local->isRunning());
    EXPECT_EQ(hub->getLocalRecordingClient(), local);  // restarted, never replaced
}

TEST_F(HubTick, OutsideTheScheduleNoRecorderIsMadeAndARunningOneGoesOn) {
    hubCamera(true);
    outOfSchedule(kHubCamera);
    ticks(6);
    EXPECT_EQ(hub->getLocalRecordingClient(), nullptr);

    auto running = std::make_shared<LocalRecordingClient>(0, kHubCamera);
    running->start();
    hub->setLocalRecordingClient(running);
    ticks(6);
    EXPECT_TRUE(running->isRunning());
}

TEST_F(HubTick, LocalSavingTurnedOffStopsTheRecorderWithoutDeletingIt) {
    hubCamera(true);
    ticks(1);
    std::shared_ptr<LocalRecordingClient> local = hub->getLocalRecordingClient();
    ASSERT_TRUE(local && local->isRunning());
    hubCamera(false);
    ticks(3);
    EXPECT_FALSE(local->isRunning());
    EXPECT_EQ(hub->getLocalRecordingClient(), local);
}

// ---- The cloud part of the pass ----

// One camera of the list and what the pass does to it.
struct CloudCase {
    const char* name;
    RecordingType type;
    std::string parameters;
    bool withUrl;
    enum class Seed { None, RunningViewer, StoppedHeld } seed;
    int made;            // clients the pass made
    bool oldInStopList;  // the seeded client moved to the stop list
    bool localSave;      // the camera's client in the table saves locally afterwards
};

void PrintTo(const CloudCase& c, std::ostream* os) { *os << c.name; }

class CloudPass : public HubTick, public ::testing::WithParamInterface<CloudCase> {};

TEST_P(CloudPass, ThePassMakesAndTellsTheCamerasClients) {
    const CloudCase& c = GetParam();
    constexpr uint32_t kCamera = 601;
    if (!c.withUrl) noUrlCamera = kCamera;
    account.setRecordingType(c.type);
    cameras({listedCamera(kCamera, c.parameters)});
    ThreadHold hold;
    std::shared_ptr<EncryptVideoClient> seeded;
    if (c.seed != CloudCase::Seed::None) {
        const bool held = c.seed == CloudCase::Seed::StoppedHeld;
        seeded = startedClient(kCamera, true, held ? hold.runner() : nullptr);  // saves locally
        if (held) seeded->stopAll();
        hub->addVideoClient(seeded);
    }
    connectLink();
    ticks(1);

    EXPECT_EQ(made, c.made);
    EXPECT_EQ(hub->stopVideoClientCount(), c.oldInStopList ? 1u : 0u);
    std::shared_ptr<EncryptVideoClient> current = hub->getVideoClient(kCamera);
    if (c.made == 1) {
        ASSERT_NE(current, nullptr);
        EXPECT_NE(current, seeded);
        EXPECT_TRUE(current->m_bPeerMode);
        EXPECT_TRUE(current->isRunning());
        EXPECT_EQ(current->getClientId(), 0u);
        EXPECT_EQ(current->getUrl(), "rtsp://10.0.0.9/live");
    }
    if (current) {
        EXPECT_EQ(current->isLocalSave(), c.localSave);
    }
    if (c.oldInStopList) {
        // Deleted on the first tick after its thread has ended.
        ticks(1);
        EXPECT_EQ(hub->stopVideoClientCount(), 1u);
        hold.release();
        seeded->waitForThreadEnd();
        ticks(1);
        EXPECT_EQ(hub->stopVideoClientCount(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CloudPass,
    ::testing::Values(
        CloudCase{"TypeNoneNoCloudPart", RecordingType::none, R"({"cameraHubId":2})", true,
                  CloudCase::Seed::RunningViewer, 0, false, true},
        CloudCase{"TypeS3RemoteNoCloudPart", RecordingType::s3_remote, R"({"cameraHubId":2})", true,
                  CloudCase::Seed::RunningViewer, 0, false, true},
        CloudCase{"HubId2MakesAPeerClient", RecordingType::b2, R"({"cameraHubId":2})", true, CloudCase::Seed::None, 1,
                  false, false},
        CloudCase{"HubId1ViewerClientRecordsToTheCloud", RecordingType::b2, R"({"cameraHubId":1})", true,
                  CloudCase::Seed::RunningViewer, 0, false, false},
        CloudCase{"HubId2StoppedClientIsReplaced", RecordingType::s3_local, R"({"cameraHubId":2})", true,
                  CloudCase::Seed::StoppedHeld, 1, true, false},
        CloudCase{"HubId2SaveLocalRecordsLocally", RecordingType::b2, R"({"cameraHubId":2,"video_save_local":1})",
                  true, CloudCase::Seed::None, 1, false, true},
        CloudCase{"EmptyUrlNoClientButTheOldOneIsTold", RecordingType::b2, R"({"cameraHubId":2})", false,
                  CloudCase::Seed::RunningViewer, 0, false, false},
        CloudCase{"UnreadableParametersRecordToTheCloud", RecordingType::b2, R"(cameraHubId=2)", true,
                  CloudCase::Seed::RunningViewer, 0, false, false}),
    [](const ::testing::TestParamInfo<CloudCase>& info) { return std::string(info.param.name); });

TEST_F(HubTick, TheCloudPartRunsAtMostEveryTenSecondsAndRemakesAnEndedClient) {
    constexpr uint32_t kCamera = 602;
    account.setRecordingType(RecordingType::b2);
    connectLink();
    ticks(1);  // an empty list: the time stays, the next pass tries again
    EXPECT_EQ(HubContral::lastCloudRecordingPass(), 0);
    cameras({listedCamera(kCamera, R"({"cameraHubId":3})")});
    ticks(5);
    EXPECT_EQ(made, 1);
    const int64_t visited = HubContral::lastCloudRecordingPass();
    EXPECT_EQ(visited, clock.now().tv_sec);

    streams.end(kCamera);  // the stream breaks
    hub->getVideoClient(kCamera)->waitForThreadEnd();
    ticks(1);
    EXPECT_EQ(hub->getVideoClient(kCamera), nullptr);
    // Passes at 2.5 s steps; the camera is visited again once more than 10 s passed.
    while (made == 1 && clock.now().tv_sec - visited <= 20) ticks(1);
    EXPECT_EQ(made, 2);
    EXPECT_GT(HubContral::lastCloudRecordingPass() - visited, 10);
    EXPECT_TRUE(hub->getVideoClient(kCamera)->isRunning());
}

// One camera of the list while the link is down, and whether the pass gives it a client.
struct OutageCase {
    const char* name;
    std::string parameters;
    bool inSchedule;
    int madeDuringOutage;
    bool planned = false;  // on a cloud storage plan
};

void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

class OutagePass : public HubTick, public ::testing::WithParamInterface<OutageCase> {};

// The tick stops every client but a recorder (local, or to the cloud on a plan) within its
// schedule while the link is down, so the pass makes no other: it would open the camera only
// to close it again.
TEST_P(OutagePass, OnlyARecorderWithinItsScheduleGetsAClient) {
    const OutageCase& c = GetParam();
    constexpr uint32_t kCamera = 604;
    account.setRecordingType(RecordingType::b2);
    // The pass asks the hub's account; the client asks the process's to make its clip cache.
    RecordingClipCaches caches;
    MYJson::Value plan(MYJson::objectValue);
    plan["id"] = 7604;
    plan["camera_id"] = kCamera;
    if (c.planned) {
        account.updateStorageSpaceData(plan);
        AccountData::getInstance()->updateStorageSpaceData(plan);
    }
    struct PlanGone {
        ~PlanGone() { AccountData::getInstance()->setStorageSpaceData(R"({"status":1,"list":[]})"); }
    } planGone;
    cameras({listedCamera(kCamera, c.parameters)});
    if (!c.inSchedule) outOfSchedule(kCamera);
    ASSERT_NE(link->GetConnectState(), 1);
    ticks(60);  // 30 s: three visits of the cloud part
    EXPECT_EQ(made, c.madeDuringOutage);
    if (c.madeDuringOutage == 1) {
        EXPECT_TRUE(hub->getVideoClient(kCamera)->isRunning());
    }

    // Back online, every such camera has its client at the next visit.
    connectLink();
    ticks(25);
    ASSERT_NE(hub->getVideoClient(kCamera), nullptr);
    EXPECT_TRUE(hub->getVideoClient(kCamera)->isRunning());
    EXPECT_EQ(made, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, OutagePass,
    ::testing::Values(OutageCase{"CameraWithoutAPlan", R"({"cameraHubId":2})", true, 0},
                      OutageCase{"CloudRecorder", R"({"cameraHubId":2})", true, 1, true},
                      OutageCase{"CloudRecorderOutsideItsSchedule", R"({"cameraHubId":2})", false, 0, true},
                      OutageCase{"LocalRecorder", R"({"cameraHubId":2,"video_save_local":1})", true, 1},
                      OutageCase{"LocalRecorderOutsideItsSchedule", R"({"cameraHubId":2,"video_save_local":1})",
                                 false, 0}),
    [](const ::testing::TestParamInfo<OutageCase>& info) { return std::string(info.param.name); });

// ---- The client pass by link state ----

TEST_F(HubTick, LinkDownEndsViewersAndCloudOutputsEveryTickAndAsksTheHubCameraClientToStop) {
    ThreadHold hold;
    auto viewer = startedClient(701, true);
    viewer->startRecording(0);  // not local: a full stop
    hub->addVideoClient(viewer);
    auto recording = std::make_shared<RecordingClient>(hubtest::kViewer, kHubCamera);
    recording->start();
    hub->setRecordingClient(recording);
    LocalStorageServer::getInstance()->pushSendFrame(std::make_unique<SEND_STORAGE_FRAME>());

    ASSERT_NE(link->GetConnectState(), 1);
    ticks(1);
    EXPECT_FALSE(viewer->isRunning());
    EXPECT_FALSE(viewer->hasViewer(hubtest::kViewer));
    EXPECT_TRUE(recording->isStopRequested());
    EXPECT_EQ(LocalStorageServer::getInstance()->sessionCount(), 0u);
    viewer->waitForThreadEnd();
    ticks(1);
    EXPECT_EQ(hub->videoClientCount(), 0u);

    // A client started meanwhile is stopped on the next tick as well.
    auto late = startedClient(702, true);
    late->startRecording(0);
    hub->addVideoClient(late);
    ticks(1);
    EXPECT_FALSE(late->isRunning());
}

// Counts what reaches local storage per camera.
class CountingStore final : public StreamRecordingStore {
public:
    bool createCacheFile(uint32_t, const t_VideoHeader&, const std::string&) override {
        ++files;
        return true;
    }
    bool appendCacheFile(uint32_t, bool, uint32_t, std::string_view, uint8_t) override {
        ++appends;
        return true;
    }
    // The hub camera's local recorder clears its own unfinished file at the end of every pass
    // (its camera buffer is empty here); only the watched camera's clears count.
    bool clearCache(uint32_t cameraId) override {
        if (cameraId == watched) ++clears;
        return true;
    }
    std::atomic<uint32_t> watched{0};
    bool saveCacheToLocalStorage(uint32_t cameraId, bool) override {
        if (cameraId == watched) ++saves;
        return true;
    }
    std::atomic<int> saves{0};
    std::atomic<int> files{0};
    std::atomic<int> appends{0};
    std::atomic<int> clears{0};
};

// Installs a CountingStore for the scope.
struct InstalledCountingStore {
    InstalledCountingStore() { StreamRecordingStore::install(&store); }
    ~InstalledCountingStore() { StreamRecordingStore::install(nullptr); }
    CountingStore store;
};

// An outage of a minute: a camera recording locally within its schedule goes on recording
// into local storage; its viewers and its cloud output are gone; the hub camera's local
// recorder goes on.
TEST_F(HubTick, ALinkOutageKeepsLocalRecordingGoing) {
    constexpr uint32_t kCamera = 603;
    InstalledCountingStore installed;
    CountingStore& store = installed.store;
    store.watched = kCamera;
    hubCamera(true);
    account.setRecordingType(RecordingType::b2);
    cameras({listedCamera(kCamera, R"({"cameraHubId":2,"video_save_local":1})")});
    connectLink();
    ticks(1);
    std::shared_ptr<EncryptVideoClient> client = hub->getVideoClient(kCamera);
    ASSERT_NE(client, nullptr);
    client->peerStart(hubtest::kViewer);
    ASSERT_TRUE(client->isLocalSave());
    std::shared_ptr<LocalRecordingClient> local = hub->getLocalRecordingClient();
    ASSERT_TRUE(local && local->isRunning());

    link->Disconnect();
    ASSERT_NE(link->GetConnectState(), 1);
    ticks(120);
    EXPECT_EQ(hub->getVideoClient(kCamera), client);
    EXPECT_TRUE(client->isRunning());
    EXPECT_TRUE(client->isLocalSave());
    EXPECT_FALSE(client->hasViewer(hubtest::kViewer));
    EXPECT_FALSE(client->hasClipCache());
    EXPECT_TRUE(local->isRunning());
    EXPECT_EQ(hub->getLocalRecordingClient(), local);
    EXPECT_EQ(made, 1);

    // What the stream thread writes now still reaches local storage, into one file.
    t_VideoHeader header{};
    header.video_extradata_size = 4;
    client->m_videoHeader = header;
    EXPECT_EQ(client->video_write_header(&client->m_videoHeader, std::string("\x01\x64\x00\x1f", 4), ""), 589);
    std::string payload(64, 'k');
    t_VideoPacket key{FRAME_TYPE_KEY, 1000, static_cast<uint32_t>(payload.size()),
                      reinterpret_cast<uint8_t*>(payload.data())};
    EXPECT_NE(client->video_write_packet(&key, nullptr, true), 0);
    ticks(10);
    EXPECT_EQ(store.files, 1);
    EXPECT_GE(store.appends, 1);
    EXPECT_EQ(store.clears, 0);
    EXPECT_TRUE(client->isRunning());
    // The clients' threads end before the store they write to goes.
    client.reset();
    local.reset();
    hub.reset();
}

// The reset account's key is gone: its clients stop at the next tick, their local clip
// finished, and none is made again until an account signs in.
TEST_F(HubTick, AnAccountResetStopsEveryClientAndMakesNoNewOneUntilTheNextSignIn) {
    constexpr uint32_t kCamera = 604;
    InstalledCountingStore installed;
    CountingStore& store = installed.store;
    store.watched = kCamera;
    account.setRecordingType(RecordingType::b2);
    cameras({listedCamera(kCamera, R"({"cameraHubId":2,"video_save_local":1})")});
    connectLink();
    ticks(1);
    std::shared_ptr<EncryptVideoClient> client = hub->getVideoClient(kCamera);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->isLocalSave());
    // The stream thread's header opens the clip.
    t_VideoHeader header{};
    header.video_extradata_size = 4;
    client->m_videoHeader = header;
    ASSERT_EQ(client->video_write_header(&client->m_videoHeader, std::string("\x01\x64\x00\x1f", 4), ""), 589);
    ASSERT_EQ(store.files, 1);

    account.setIsLogin(false);
    hub->accountWasReset();
    ticks(1);
    EXPECT_FALSE(client->isRunning());
    EXPECT_EQ(store.saves, 1) << "the clip being recorded is finished, not dropped";
    ticks(60);
    EXPECT_EQ(made, 1);

    account.setIsLogin(true);
    ticks(30);
    EXPECT_EQ(made, 2);
    client.reset();
    hub.reset();
}

// ---- Alarms and the audio player ----

TEST_F(HubTick, AnAlarmHoldsZeroAfterSixTicksAndIsErasedOnTheSeventh) {
    hub->pushCameraAlarm(5);
    ticks(2);
    hub->pushCameraAlarm(9);
    ticks(4);
    ASSERT_TRUE(hub->getCameraAlarmData(5).has_value());
    EXPECT_EQ(hub->getCameraAlarmData(5)->secondsLeft, 0.0f);
    EXPECT_TRUE(hub->checkIsAlarm(5));
    ticks(1);
    EXPECT_FALSE(hub->checkIsAlarm(5));
    EXPECT_FALSE(hub->getCameraAlarmData(5).has_value());
    EXPECT_EQ(hub->getCameraAlarmData(9)->secondsLeft, 0.5f);  // counted on its own
    hub->pushCameraAlarm(9);                                    // re-armed: 3.0 s again
    EXPECT_EQ(hub->getCameraAlarmData(9)->secondsLeft, 3.0f);
    ticks(7);
    EXPECT_FALSE(hub->checkIsAlarm(9));
}

TEST_F(HubTick, AudioStatusZeroSwitchesToCaptureOnThe21stTick) {
    AudioController* player = AudioController::getInstance();
    player->setCurStatus(0);
    ticks(1);  // the status is first seen
    ticks(20);
    EXPECT_EQ(player->getCurStatus(), 0);
    ticks(1);
    EXPECT_EQ(player->getCurStatus(), 2);
    ticks(30);
    EXPECT_EQ(player->getCurStatus(), 2);
}

TEST_F(HubTick, TalkBackEndsFifteenSecondsAfterTheQueueEmptied) {
    AudioController* player = AudioController::getInstance();
    player->setCurStatus(1);
    player->pushAudioData(std::string(64, '\x01'), true);
    ASSERT_NE(player->getAudioDataSize(), 0);
    ticks(60);
    EXPECT_EQ(player->getCurStatus(), 1);
    player->cleanAudioData();
    ticks(30);
    EXPECT_EQ(player->getCurStatus(), 1);
    ticks(1);
    EXPECT_EQ(player->getCurStatus(), 2);
}

// ---- Event hooks and peer-to-peer play ----

struct HookCase {
    const char* name;
    bool saveLocal;
    bool googleDrive;
    uint8_t motion;
};

void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

class EventHooks : public HubTick, public ::testing::WithParamInterface<HookCase> {};

TEST_P(EventHooks, EachHookMarksTheLocalRecorderOnlyWhenTheHubCameraKeepsVideo) {
    const HookCase& c = GetParam();
    hubCamera(c.saveLocal);
    account.getCameraData()->setIsGoogleDrive(c.googleDrive);
    hub->motionEvent();  // no recorder yet: nothing
    for (void (HubContral::*hook)() : {&HubContral::motionEvent, &HubContral::soundEvent, &HubContral::peopleEvent}) {
        auto local = std::make_shared<LocalRecordingClient>(0, kHubCamera);
        hub->setLocalRecordingClient(local);
        (hub.get()->*hook)();
        EXPECT_EQ(local->getMotionStatus(), c.motion);
    }
    hub->ftpMotionEvent(kHubCamera);
}

INSTANTIATE_TEST_SUITE_P(Settings, EventHooks,
                         ::testing::Values(HookCase{"LocalSaveOn", true, false, 1},
                                           HookCase{"LocalSaveOff", false, false, 0},
                                           HookCase{"GoogleDrivePlan", false, true, 1}),
                         [](const ::testing::TestParamInfo<HookCase>& info) { return std::string(info.param.name); });

TEST_F(HubTick, PeerToPeerPlayStartsOneRecorderOnceAndRestartsItAfterAStop) {
    hub->p2pPlayAck();
    hub->stopP2PPlay();  // before any start: nothing
    EXPECT_EQ(hub->getP2PRecordingClient(), nullptr);
    hub->startP2PPlay();
    std::shared_ptr<LocalRecordingClient> p2p = hub->getP2PRecordingClient();
    ASSERT_TRUE(p2p && p2p->isRunning());
    EXPECT_TRUE(p2p->isP2P());
    EXPECT_EQ(p2p->getCameraId(), kHubCamera);
    p2p->setMotionStatus(1);
    hub->startP2PPlay();  // runs: not initialised again
    EXPECT_EQ(hub->getP2PRecordingClient(), p2p);
    EXPECT_EQ(p2p->getMotionStatus(), 1);
    hub->p2pPlayAck();
    hub->stopP2PPlay();
    EXPECT_FALSE(p2p->isRunning());
    EXPECT_TRUE(p2p->isThreadFinished());
    hub->startP2PPlay();
    EXPECT_EQ(hub->getP2PRecordingClient(), p2p);
    EXPECT_TRUE(p2p->isRunning());
    // A restart keeps a motion mark not yet carried by an append.
    EXPECT_EQ(p2p->getMotionStatus(), 1);
}

// ---- Threads ----

// The tick (link up and down, recording passes that make and replace clients) while a link
// thread hands 0x53 frames to the controller and stops viewers, and snapshot threads look
// clients up and use them. Run under the thread sanitizer.
TEST_F(HubTick, TheTickRunsBesideALinkThreadAndClientLookups) {
    account.setRecordingType(RecordingType::b2);
    cameras({listedCamera(801, R"({"cameraHubId":2})"), listedCamera(802, R"({"cameraHubId":2,"video_save_local":1})")});
    std::atomic<bool> done{false};
    std::atomic<uint64_t> used{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        NetworkRecData frame;
        frame.cmd = 0x53;
        frame.payload = R"({"command":1,"cameraId":801})";
        for (uint32_t i = 0; !done; ++i) {
            hub->onServerFrameEvent(frame);
            hub->stopVideoClient2(801 + i % 2, hubtest::kViewer);
            hub->pushCameraAlarm(801 + i % 2);
        }
    });
    for (int s = 0; s < 2; ++s) {
        threads.emplace_back([&, s] {
            for (uint32_t i = 0; !done; ++i) {
                if (auto client = hub->getVideoClient(801 + (i + s) % 2)) used += client->getCameraId() > 800;
                hub->checkIsAlarm(801);
            }
        });
    }
    connectLink();
    for (int i = 0; i < 200; ++i) {
        if (i == 100) link->Disconnect();
        if (i % 25 == 0) {
            streams.end(801);
            HubContral::setLastCloudRecordingPass(0);
        }
        ticks(1);
    }
    done = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_GE(made, 2);
}

}  // namespace
