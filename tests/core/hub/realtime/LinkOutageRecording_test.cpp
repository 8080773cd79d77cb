// A cloud-link outage against a real camera (GStreamer's RTSP server on loopback, one
// pipeline shared by its readers), read by the stream clients' own pass into the real
// local store and its index, while the hub's tick runs on a fake clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "core/hub/CoreLocalRecordingPort.h"
#include "core/storage/DiskUsage.h"
#include "core/storage/LocalStorage.h"
#include "core/storage/LocalStorageStreamStore.h"
#include "core/storage/SystemDB.h"
#include "core/stream/StreamRecordingStore.h"
#include "tests/core/account/SessionFixture.h"
#include "tests/core/hub/HubFixture.h"
#include "tests/core/storage/RecordingFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingClipCache.h"
#include "tests/support/RecordingPeerSender.h"
#include "tests/support/RecordingRows.h"
#include "tests/support/RtspCamera.h"

namespace {

using namespace std::chrono_literals;
using hubtest::kViewer;

constexpr uint32_t kLocalCamera = 901;  // records to the local disk
constexpr uint32_t kCloudCamera = 902;  // records to the cloud
constexpr float kTick = 0.5f;

class LinkOutage : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        m_index = std::make_unique<SystemDB>(m_writable + "local_storage");
        ASSERT_TRUE(m_index->isOpen());
        SystemDB::install(m_index.get());
        DiskUsage::install([](const std::string&) { return std::string(R"({"free":68719476736,"total":137438953472})"); });
        RESERVED_SPACE_SIZE = 0;
        LocalStorage* store = LocalStorage::getInstance();
        store->openStore();
        store->setKey(recordingtest::kServerKey, recordingtest::kCameraKey);
        store->setStorageSpace(1000);
        store->setRecordingPort(std::make_shared<CoreLocalRecordingPort>(link.get()));
        StreamRecordingStore::install(&m_adapter);
        // The stream clients encipher with the session's camera key and ask its plans.
        AccountData::getInstance()->setCameraKey(recordingtest::kCameraKey);
        AccountData::getInstance()->updateStorageSpaceData(jsonFromString(
            R"({"id":1,"account_id":9,"camera_id":902,"plan":"p24","active":1,"billing_started":"2024-01-01","billing_expired":"2024-02-01"})"));

        HubContral::setLastCloudRecordingPass(0);
        account.setHubInfo(R"({"hubInfo":{"id":6}})");
        account.setRecordingType(RecordingType::b2);
        hubtest::setCameraList(account, {hubtest::listedCamera(kLocalCamera, R"({"cameraHubId":2,"video_save_local":1})"),
                                         hubtest::listedCamera(kCloudCamera, R"({"cameraHubId":2})")});
        hub = std::make_unique<HubContral>(account, nullptr);
        hub->useCameraUrlSource([this](uint32_t) { return camera.url(); });
        hub->useStreamClientFactory([this](const std::string& url, uint32_t clientId, uint32_t cameraId) {
            ++made;
            return std::make_shared<EncryptVideoClient>(url, clientId, cameraId, false, false);
        });
    }
    void TearDown() override {
        hub.reset();  // the clients' threads end before the store they write to goes
        StreamRecordingStore::install(nullptr);
        AccountData::getInstance()->setStorageSpaceData(R"({"status":1,"list":[]})");
        AccountData::getInstance()->setCameraKey("");
        LocalStorage* store = LocalStorage::getInstance();
        store->stopAllCache();
        store->setRecordingPort(nullptr);
        store->setKey("", "");
        store->setStorageSpace(0);
        RESERVED_SPACE_SIZE = m_savedReserved;
        DiskUsage::install(nullptr);
        SystemDB::install(nullptr);
        m_index.reset();
        SessionTest::TearDown();
    }

    void tick() {
        clock.advance(kTick);
        hub->update(kTick);
    }
    std::vector<std::string> stored() const { return recordingtest::filesIn(m_writable + "local_storage/storage"); }
    std::vector<std::string> cached() const { return recordingtest::filesIn(m_writable + "local_storage/cache"); }
    // The latest stream time (ms) in what the viewer got.
    uint32_t viewerStreamTime() const {
        streamtest::StreamDecoder decoder(recordingtest::kCameraKey);
        for (const auto& frame : peers.frames())
            if (frame.dstAddrId == kViewer && frame.cmd == FRAME_CMD_PLAYER_CAMERA_DATA) decoder.feed(frame.payload);
        uint32_t latest = 0;
        for (const auto& record : decoder.records()) latest = std::max(latest, record.time);
        return latest;
    }
    // The camera data (0x54) and stop notices (0x53) the viewer got, in order, as 'D' and 'S'.
    std::string toViewer() const {
        std::string out;
        for (const auto& frame : peers.frames()) {
            if (frame.dstAddrId != kViewer) continue;
            if (frame.cmd == FRAME_CMD_PLAYER_CAMERA_DATA) out += 'D';
            if (frame.cmd == FRAME_CMD_PLAYER_CAMERA_CONTROLLER) out += 'S';
        }
        return out;
    }

    FakeClock clock;
    RtspCamera camera{{"--shared", "--frames", "100000", "--audio", "aac"}};
    RecordingPeerSender peers;
    RecordingClipCaches caches;
    std::unique_ptr<HubContral> hub;
    int made = 0;

private:
    std::unique_ptr<SystemDB> m_index;
    LocalStorageStreamStore m_adapter{LocalStorage::getInstance()};
    int64_t m_savedReserved = RESERVED_SPACE_SIZE;
};

// Most of a minute offline: the camera recording locally within its schedule goes on into
// the same clip, which lands in storage/ with its index row once its stream ends; its viewer
// is let go; the cloud-recording camera's client goes on feeding its clip cache (which keeps
// its clips until the link is back).
TEST_F(LinkOutage, ALocalRecorderKeepsRecordingAndItsClipIsStoredAndIndexed) {
    connectLink();
    tick();  // the pass makes both cameras' clients
    std::shared_ptr<EncryptVideoClient> local = hub->getVideoClient(kLocalCamera);
    std::shared_ptr<EncryptVideoClient> cloud = hub->getVideoClient(kCloudCamera);
    ASSERT_TRUE(local && cloud);
    local->peerStart(kViewer);
    // Past the stream's first second, which the outage must not be confused with.
    ASSERT_TRUE(eventually(
        [&] { return viewerStreamTime() >= 1500 && caches.appendsOf(0).size() >= 5 && cached().size() == 1; }, 20));
    ASSERT_TRUE(local->isLocalSave());
    const std::string clip = cached()[0];

    link->Disconnect();
    const auto outageStarted = std::chrono::steady_clock::now();
    // 50 s of 0.5 s ticks on the fake clock while the camera streams in real time. Under a
    // minute: the store also ends a clip after a minute of this clock, and threads that sleep
    // through it move it on too.
    for (int i = 0; i < 100; ++i) {
        tick();
        std::this_thread::sleep_for(25ms);
    }
    const auto outage = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                outageStarted);
    EXPECT_EQ(hub->getVideoClient(kLocalCamera), local);
    EXPECT_TRUE(local->isRunning());
    EXPECT_FALSE(local->hasViewer(kViewer));
    const std::string viewer = toViewer();
    EXPECT_EQ(std::count(viewer.begin(), viewer.end(), 'S'), 1);
    std::this_thread::sleep_for(200ms);  // five more frames of the camera
    EXPECT_EQ(toViewer(), viewer) << "the viewer is sent nothing more";
    EXPECT_TRUE(cloud->isRunning());
    EXPECT_EQ(hub->getVideoClient(kCloudCamera), cloud);
    EXPECT_EQ(caches.namesOf(0).substr(0, 11), "init start ");
    EXPECT_EQ(caches.namesOf(0).find(" stop"), std::string::npos);
    const size_t appended = caches.appendsOf(0).size();
    EXPECT_TRUE(eventually([&] { return caches.appendsOf(0).size() > appended + 5; }, 10)) << "the clip cache is fed";
    EXPECT_EQ(made, 2);
    EXPECT_EQ(cached(), std::vector<std::string>{clip});
    EXPECT_TRUE(stored().empty());

    // The camera drops: the clip so far is finished into storage and indexed.
    camera.kill();
    ASSERT_TRUE(eventually([&] { return local->isThreadFinished(); }, 10));
    EXPECT_TRUE(cached().empty());
    ASSERT_EQ(stored(), std::vector<std::string>{clip});
    RecordingRows index(m_writable + "local_storage/info");
    EXPECT_EQ(index.query("SELECT camera_id FROM recording_files WHERE filename = '" + clip + "'"),
              std::to_string(kLocalCamera));

    const streamtest::StoredFile file = streamtest::decodeStoredFile(
        recordingtest::readFile(m_writable + "local_storage/storage/" + clip), recordingtest::kServerKey,
        recordingtest::kCameraKey);
    EXPECT_TRUE(file.errors.empty());
    uint32_t first = UINT32_MAX, last = 0;
    for (const auto& record : file.records) {
        if (record.type == FRAME_TYPE_AUDIO) continue;
        first = std::min(first, record.time);
        last = std::max(last, record.time);
    }
    ASSERT_LE(first, last);
    // The stream went on throughout the outage; the last group's final record may be cut.
    EXPECT_GE(last - first + 100, static_cast<uint32_t>(outage.count()));
    EXPECT_GE(file.seconds.size(), 2u);
}

}  // namespace
