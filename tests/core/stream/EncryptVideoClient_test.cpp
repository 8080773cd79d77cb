// The camera stream client's output: what the viewers (through the recording peer sender),
// the relay (through the real cloud link's frame tap), local storage (the real store on a
// scratch folder) and the clip cache (a recording fake) get for a stream, decoded back with
// the test decoder; the viewer table with its catch-up; the recording switches; the
// send-failure state on the fake clock; the stops.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/UserDefault.h"
#include "core/foundation/JsonText.h"
#include "core/storage/LocalStorageStreamStore.h"
#include "core/stream/EncryptVideoClient.h"
#include "core/stream/StreamRecordingStore.h"
#include "tests/core/storage/RecordingFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingClipCache.h"
#include "tests/support/RecordingPeerSender.h"
#include "tests/support/StreamDecoder.h"
#include "tests/support/StreamProducer.h"

namespace {

using recordingtest::kCameraKey;
using streamtest::Record;
using streamtest::StreamDecoder;
using streamtest::TestPacket;
using streamtest::TestProducer;

constexpr uint32_t kViewerA = 0x5000042u;
constexpr uint32_t kViewerB = 0x5000043u;
constexpr uint32_t kRelayViewer = 0x5000099u;

const std::string kVideoConfig("\x00\x00\x00\x01\x67\x64\x00\x1f", 8);
const std::string kAudioConfig("\x12\x10", 2);

// A host-order header as the reading pass fills it.
t_VideoHeader hostHeader() {
    t_VideoHeader h;
    h.video_codec_tag = 0x31637661;
    h.width = 1920;
    h.height = 1080;
    h.audio_codec_tag = 0x6134706D;
    h.channels = 1;
    h.sample_rate = 16000;
    h.video_extradata_size = static_cast<uint16_t>(kVideoConfig.size());
    h.audio_extradata_size = static_cast<uint16_t>(kAudioConfig.size());
    return h;
}

// A packet whose record (9-byte head and payload) is exactly `recordBytes` long.
TestPacket packetOf(uint8_t type, uint32_t time, size_t recordBytes, bool groupStart = false) {
    return TestPacket{type, time, std::string(recordBytes - kVideoPacketHeadBytes, static_cast<char>('a' + time % 26)),
                      groupStart};
}

std::vector<RecordingPeerSender::Frame> framesTo(const RecordingPeerSender& peers, uint32_t addrId, uint8_t cmd) {
    std::vector<RecordingPeerSender::Frame> out;
    for (const auto& frame : peers.frames())
        if (frame.dstAddrId == addrId && frame.cmd == cmd) out.push_back(frame);
    return out;
}

std::vector<std::string> payloadsTo(const RecordingPeerSender& peers, uint32_t addrId) {
    std::vector<std::string> out;
    for (const auto& frame : framesTo(peers, addrId, FRAME_CMD_PLAYER_CAMERA_DATA)) out.push_back(frame.payload);
    return out;
}

// The payload kinds a viewer got, one letter each: H header, K key-frame unit, D chain run.
std::string kindsOf(const std::vector<std::string>& payloads) {
    std::string out;
    for (const std::string& p : payloads) out += p.empty() ? '?' : p[0] == 1 ? 'H' : p[0] == 2 ? 'K' : 'D';
    return out;
}

// Stands in for the store when a test needs its appends to fail.
class RefusingStore : public StreamRecordingStore {
public:
    bool createCacheFile(uint32_t, const t_VideoHeader&, const std::string&) override { return true; }
    bool appendCacheFile(uint32_t, bool, uint32_t, std::string_view, uint8_t) override {
        appends++;
        return false;
    }
    bool clearCache(uint32_t) override { return true; }
    bool saveCacheToLocalStorage(uint32_t, bool) override { return false; }
    std::atomic<int> appends{0};
};

// A peer sender whose sends take as long as the test says, on the fake clock.
class SlowPeerSender : public RecordingPeerSender {
public:
    explicit SlowPeerSender(FakeClock& clock) : m_clock(clock) {}
    bool sendFrameToPeers(uint8_t cmd, uint8_t type, const std::string& payload, const std::vector<uint32_t>& addrIds,
                          uint8_t enc) override {
        m_clock.advance(delaySeconds.load());
        return RecordingPeerSender::sendFrameToPeers(cmd, type, payload, addrIds, enc);
    }
    std::atomic<double> delaySeconds{0};

private:
    FakeClock& m_clock;
};

// Clients over the real store on a scratch folder, the recording peer sender and clip
// caches, with the account's camera key set. Each test's cameras get schedules and plans
// of their own in the account singleton; they are taken out again afterwards.
class StreamClient : public RecordingStore {
protected:
    void SetUp() override {
        RecordingStore::SetUp();
        StreamRecordingStore::install(&m_adapter);
        account()->setCameraKey(kCameraKey);
    }
    void TearDown() override {
        for (int32_t id : m_scheduleIds) account()->removeScheduleData(id);
        account()->setCameraKey("");
        StreamRecordingStore::install(nullptr);
        RecordingStore::TearDown();
    }

    static AccountData* account() { return AccountData::getInstance(); }

    std::unique_ptr<EncryptVideoClient> startedClient(bool peer, uint32_t camera, uint32_t clientId = 0,
                                                      bool saveLocal = false) {
        auto client = std::make_unique<EncryptVideoClient>("rtsp://127.0.0.1:8554/c", clientId, camera, saveLocal,
                                                           false);
        EXPECT_TRUE(client->init());
        client->m_bPeerMode = peer;
        client->setStreamRunner([raw = client.get()] { raw->holdUntilStopped(); });
        client->start();
        return client;
    }
    // A camera whose only schedule covers every minute of every day, or none (mask 0).
    void schedule(uint32_t camera, bool covering) {
        const int32_t id = static_cast<int32_t>(90000 + m_scheduleIds.size() + camera * 10);
        MYJson::Value record(MYJson::objectValue);
        record["id"] = id;
        record["camera_id"] = camera;
        record["from"] = "0000";
        record["to"] = "2359";
        record["schedule_mask"] = covering ? 127 : 0;
        account()->updateScheduleData(record);
        m_scheduleIds.push_back(id);
    }
    // A storage plan for the camera (there is no way to take one away: tests use fresh ids).
    static void plan(uint32_t camera) {
        MYJson::Value record(MYJson::objectValue);
        record["id"] = static_cast<int32_t>(camera + 5000);
        record["camera_id"] = camera;
        account()->updateStorageSpaceData(record);
    }
    std::string header(EncryptVideoClient& client) {
        client.m_videoHeader = hostHeader();
        EXPECT_EQ(client.video_write_header(&client.m_videoHeader, kVideoConfig, kAudioConfig), 589);
        return kVideoConfig + kAudioConfig;
    }
    static long write(EncryptVideoClient& client, TestPacket& p) {
        t_VideoPacket packet = p.packet();
        return client.video_write_packet(&packet, nullptr, p.groupStart);
    }

    RecordingPeerSender peers;
    RecordingClipCaches caches;
    LocalStorageStreamStore m_adapter{LocalStorage::getInstance()};
    std::vector<int32_t> m_scheduleIds;
};

// ---- Peer mode: every destination ----

// The motion byte the clip cache sees, piece by piece, after a report: it stays set for the
// hold time (and while the cache still holds the motion), and ends when the cache ends it.
TEST_F(StreamClient, AMotionReportStaysSetForTheEventUntilTheCacheHasItsClip) {
    constexpr uint32_t kCamera = 4608;
    plan(kCamera);
    UserDefault::getInstance()->setIntegerForKey("motionHoldSeconds", 5);
    auto client = startedClient(true, kCamera);
    client->startRecording(0);
    ASSERT_EQ(caches.made(), 1);
    client->startClipCache(client->m_videoHeader, header(*client));
    uint32_t time = 1000;
    // One group (a key frame and a data packet); the motion byte each of its pieces carried.
    const auto group = [&] {
        const size_t before = caches.appendsOf(0).size();
        for (TestPacket p : {packetOf(FRAME_TYPE_KEY, time, 300, true), packetOf(FRAME_TYPE_VIDEO, time + 40, 200)})
            EXPECT_NE(write(*client, p), 0);
        time += 1000;
        std::string marks;
        const std::vector<RecordingClipCaches::Call> appends = caches.appendsOf(0);
        for (size_t i = before; i < appends.size(); ++i) marks += static_cast<char>('0' + appends[i].motion);
        return marks;
    };
    // "1…" every piece marked, "0…" none, "1…0" marked up to the last piece.
    const auto all = [](const std::string& marks, char mark) {
        return !marks.empty() && marks.find(mark == '1' ? '0' : '1') == std::string::npos;
    };
    const auto ending = [](const std::string& marks) {
        return marks.size() >= 2 && marks.front() == '1' && marks.back() == '0';
    };
    std::string marks;
    EXPECT_TRUE(all(marks = group(), '0')) << marks;
    client->setMotionStatus(1);
    EXPECT_TRUE(all(marks = group(), '1')) << marks;
    m_clock.advance(3);
    EXPECT_TRUE(all(marks = group(), '1')) << "within the hold: " << marks;
    caches.setHoldsMotion(true);
    m_clock.advance(3);
    EXPECT_TRUE(all(marks = group(), '1')) << "past the hold, the cache still builds the event's clips: " << marks;
    caches.setHoldsMotion(false);
    EXPECT_TRUE(ending(marks = group())) << "hold over, cache done: 0 after the first piece: " << marks;
    EXPECT_TRUE(all(marks = group(), '0')) << marks;

    // The cache ends the event's clips (writes 0) before the hold is over: 0 from there on.
    client->setMotionStatus(1);
    EXPECT_TRUE(all(marks = group(), '1')) << marks;
    caches.setMotionAnswer(0);
    EXPECT_TRUE(ending(marks = group())) << marks;
    caches.setMotionAnswer(-1);
    EXPECT_TRUE(all(marks = group(), '0')) << marks;
    EXPECT_EQ(client->getMotionStatus(), 0);
    UserDefault::getInstance()->setIntegerForKey("motionHoldSeconds", 0);
    client->stopAll();
}

TEST_F(StreamClient, PeerModeDeliversTheSameGroupsToViewersStoreAndClipCache) {
    constexpr uint32_t kCamera = 4601;
    plan(kCamera);
    auto client = startedClient(true, kCamera);
    client->peerStart(kViewerA);  // before the first header
    client->startRecording(0);    // in plan and schedule: a clip cache
    ASSERT_EQ(caches.made(), 1);
    client->startLocalRecording();  // and the local disk too

    const std::string config = header(*client);
    client->startClipCache(client->m_videoHeader, config);
    client->peerStart(kViewerB);  // after it: gets the header at once

    std::vector<TestPacket> stream = streamtest::randomStream(46, 400);
    TestProducer expected(kCameraKey, kCamera);
    t_VideoHeader h = hostHeader();
    expected.sendHeader(h, kVideoConfig, kAudioConfig);
    size_t groups = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        TestPacket& p = stream[i];
        if (p.groupStart && ++groups == 3) client->setMotionStatus(1);  // marks the third group
        TestPacket copy = p;
        EXPECT_NE(write(*client, p), 0) << "packet " << i;
        expected.send(copy);
    }
    expected.end();

    // Both viewers: the same payloads as a producer of the formats sends, decoding to the input.
    for (uint32_t viewer : {kViewerA, kViewerB}) {
        std::vector<std::string> got = payloadsTo(peers, viewer);
        ASSERT_EQ(got.size(), expected.payloads.size());
        for (size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i], expected.payloads[i]) << "payload " << i;
        StreamDecoder decoder(kCameraKey);
        decoder.feedAll(got);
        EXPECT_TRUE(decoder.errors().empty()) << decoder.errors().front();
        EXPECT_EQ(decoder.header().cameraId, kCamera);
        EXPECT_EQ(decoder.header().width, 1920);
        EXPECT_EQ(decoder.header().audioConfig, kAudioConfig);
        EXPECT_EQ(decoder.records(), expected.delivered);
        EXPECT_EQ(decoder.keyFrameUnits(), groups);
    }

    // The clip cache: started with the header, then each unit and run without its prefix.
    std::vector<RecordingClipCaches::Call> appends = caches.appendsOf(0);
    ASSERT_EQ(appends.size(), expected.payloads.size() - 1);
    size_t firstMarked = appends.size();
    size_t keyFrames = 0;
    for (size_t i = 0; i < appends.size(); ++i) {
        const std::string& payload = expected.payloads[i + 1];
        const bool key = payload[0] == PACKET_TYPE_KEY_FRAME;
        EXPECT_EQ(appends[i].isKey, key);
        EXPECT_EQ(appends[i].cameraId, kCamera);
        EXPECT_EQ(appends[i].bytes, payload.substr(key ? 9 : 5));
        keyFrames += key;
        if (appends[i].motion == 1 && firstMarked == appends.size()) firstMarked = i;
        // From the third group on (the second's tail goes with its key frame), the mark stays
        // for the event, not for one piece.
        const bool tailOfTheSecond = keyFrames == 2 && i + 1 < appends.size() && appends[i + 1].isKey;
        EXPECT_EQ(appends[i].motion, keyFrames >= 3 || tailOfTheSecond ? 1 : 0) << "piece " << i;
    }
    EXPECT_LT(firstMarked, appends.size());
    EXPECT_EQ(client->getMotionStatus(), 1);
    EXPECT_EQ(caches.namesOf(0).substr(0, 11), "init start ");

    // Local storage: one clip with the same cipher text, decoding to the input.
    ASSERT_TRUE(store()->saveCacheToLocalStorage(kCamera, true));
    ASSERT_EQ(stored().size(), 1u);
    streamtest::StoredFile file = decodeStored(stored()[0]);
    EXPECT_TRUE(file.errors.empty()) << file.errors.front();
    EXPECT_EQ(file.records, expected.delivered);
    EXPECT_EQ(file.header.videoConfig, kVideoConfig);
}

struct TimeCase {
    const char* name;
    uint32_t time;
    bool groupStart;
    bool taken;
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class PacketTimes : public StreamClient, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(PacketTimes, AreTakenUpTo4200000000Ms) {
    const TimeCase& c = GetParam();
    auto client = startedClient(true, 4602);
    client->peerStart(kViewerA);
    header(*client);
    TestPacket first = packetOf(FRAME_TYPE_KEY, 1000, 32, true);
    ASSERT_NE(write(*client, first), 0);
    TestPacket p = packetOf(c.groupStart ? FRAME_TYPE_KEY : FRAME_TYPE_VIDEO, c.time, 32, c.groupStart);
    EXPECT_EQ(write(*client, p) != 0, c.taken);
    EXPECT_EQ(kindsOf(payloadsTo(peers, kViewerA)), c.taken ? (c.groupStart ? "HKK" : "HKD") : "HK");
}

INSTANTIATE_TEST_SUITE_P(Limit, PacketTimes,
                         ::testing::Values(TimeCase{"ChainPacketAtTheLimit", 4200000000u, false, true},
                                           TimeCase{"ChainPacketPastIt", 4200000001u, false, false},
                                           TimeCase{"GroupStartAtTheLimit", 4200000000u, true, true},
                                           TimeCase{"GroupStartPastIt", 4200000001u, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamClient, APacketOfSizeZeroIsTakenAndItsHeadGoesIntoTheChain) {
    auto client = startedClient(true, 4603);
    client->peerStart(kViewerA);
    header(*client);
    TestPacket key = packetOf(FRAME_TYPE_KEY, 0, 40, true);
    ASSERT_NE(write(*client, key), 0);
    TestPacket empty{FRAME_TYPE_AUDIO, 20, "", false};
    EXPECT_NE(write(*client, empty), 0);  // the stream goes on
    TestPacket more = packetOf(FRAME_TYPE_VIDEO, 40, 23);
    EXPECT_NE(write(*client, more), 0);   // 9 + 23 bytes: two whole blocks
    StreamDecoder decoder(kCameraKey);
    decoder.feedAll(payloadsTo(peers, kViewerA));
    ASSERT_EQ(decoder.records().size(), 3u);
    EXPECT_EQ(decoder.records()[1].payload, "");
    EXPECT_EQ(decoder.records()[2].time, 40u);
}

TEST_F(StreamClient, AFailedLocalAppendInPeerModeSendsEachRunOnceAndTheChainStaysWhole) {
    RefusingStore refusing;
    StreamRecordingStore::install(&refusing);
    auto client = startedClient(true, 4604);
    client->peerStart(kViewerA);
    client->startLocalRecording();
    header(*client);
    std::vector<TestPacket> stream = streamtest::randomStream(7, 120);
    TestProducer expected(kCameraKey, 4604);
    for (TestPacket& p : stream) {
        TestPacket copy = p;
        EXPECT_NE(write(*client, p), 0);
        expected.send(copy);
    }
    expected.end();
    EXPECT_GT(refusing.appends.load(), 0);
    std::vector<std::string> got = payloadsTo(peers, kViewerA);
    ASSERT_EQ(got.size(), expected.payloads.size() + 1);  // and the header
    for (size_t i = 0; i < expected.payloads.size(); ++i) ASSERT_EQ(got[i + 1], expected.payloads[i]);
    StreamDecoder decoder(kCameraKey);
    decoder.feedAll(got);
    EXPECT_TRUE(decoder.errors().empty());
    EXPECT_EQ(decoder.records(), expected.delivered);
    StreamRecordingStore::install(&m_adapter);
}

TEST_F(StreamClient, AKeyAesRefusesGivesNineByteKeyPayloadsAndNoRuns) {
    account()->setCameraKey("short");
    auto client = startedClient(true, 4605);
    client->peerStart(kViewerA);
    header(*client);
    for (TestPacket& p : streamtest::randomStream(3, 60)) EXPECT_NE(write(*client, p), 0);
    std::vector<std::string> got = payloadsTo(peers, kViewerA);
    ASSERT_GT(got.size(), 2u);
    EXPECT_EQ(got[0][0], PACKET_TYPE_HEADER);
    for (size_t i = 1; i < got.size(); ++i) {
        EXPECT_EQ(got[i][0], PACKET_TYPE_KEY_FRAME);
        EXPECT_EQ(got[i].size(), 9u);
    }
}

// ---- The send-failure state on the clock seam ----

class SlowDelivery : public StreamClient {
protected:
    SlowPeerSender slow{m_clock};  // installed after the recording one, so it is the one in use
};

TEST_F(SlowDelivery, AFourSecondDeliveryDropsChainPacketsUntilTheNextGroupButFlushesPendingBytes) {
    auto client = startedClient(true, 4606);
    client->peerStart(kViewerA);
    header(*client);
    std::vector<TestPacket> stream = {packetOf(FRAME_TYPE_KEY, 1000, 48, true),
                                      packetOf(FRAME_TYPE_VIDEO, 1040, 20),  // a run of 16, 4 pending
                                      packetOf(FRAME_TYPE_VIDEO, 1080, 23),  // 27: a run of 16, 11 pending
                                      packetOf(FRAME_TYPE_AUDIO, 1120, 40),  // dropped
                                      packetOf(FRAME_TYPE_VIDEO, 1160, 40),  // dropped
                                      packetOf(FRAME_TYPE_KEY, 2500, 48, true),
                                      packetOf(FRAME_TYPE_VIDEO, 2540, 32)};
    for (size_t i = 0; i < stream.size(); ++i) {
        slow.delaySeconds = i == 2 ? 4.0 : 0.0;  // the run of the third packet takes 4 s
        EXPECT_NE(write(*client, stream[i]), 0) << i;
        if (i == 2) {
            EXPECT_TRUE(client->getSendFailed());
            EXPECT_EQ(client->getSendFailedNum(), 1);
        }
        if (i == 4) {
            EXPECT_TRUE(client->getSendFailed());
        }
    }
    EXPECT_FALSE(client->getSendFailed());  // a fast group start clears it

    std::vector<std::string> got = payloadsTo(slow, kViewerA);
    // Header, unit, two runs, the closing run of the 11 pending bytes, unit, run.
    EXPECT_EQ(kindsOf(got), "HKDDDKD");
    StreamDecoder decoder(kCameraKey);
    decoder.feedAll(got);
    EXPECT_TRUE(decoder.errors().empty());
    std::vector<uint32_t> times;
    for (const Record& r : decoder.records()) times.push_back(r.time);
    EXPECT_EQ(times, (std::vector<uint32_t>{1000, 1040, 1080, 2500, 2540}));
}

TEST_F(SlowDelivery, AGroupKeyFrameDeliveredInFourSecondsSetsTheStateThoughItArrived) {
    auto client = startedClient(true, 4607);
    client->peerStart(kViewerA);
    header(*client);
    slow.delaySeconds = 4.0;
    TestPacket key = packetOf(FRAME_TYPE_KEY, 1000, 48, true);
    EXPECT_NE(write(*client, key), 0);
    EXPECT_TRUE(client->getSendFailed());
    slow.delaySeconds = 3.0;  // three whole seconds is not slow
    TestPacket next = packetOf(FRAME_TYPE_KEY, 2500, 48, true);
    EXPECT_NE(write(*client, next), 0);
    EXPECT_FALSE(client->getSendFailed());
    EXPECT_EQ(kindsOf(payloadsTo(slow, kViewerA)), "HKK");
}

// ---- Relay mode on the real cloud link ----

class RelayClient : public StreamClient {
protected:
    void SetUp() override {
        StreamClient::SetUp();
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.startThreads = false;
        link = std::make_unique<LinuxNetMgr>(std::move(options));
        link->setFrameTap([this](uint8_t cmd, uint8_t, const std::string& payload, int32_t mode, uint32_t dest) {
            std::lock_guard<std::mutex> guard(m_tapMutex);
            tapped.push_back({cmd, 0, payload, dest, static_cast<uint8_t>(mode), nullptr});
        });
        AccountData::setCloudLink(link.get());
    }
    void TearDown() override {
        AccountData::setCloudLink(nullptr);
        link->setFrameTap(nullptr);
        link.reset();
        StreamClient::TearDown();
    }
    std::vector<RecordingPeerSender::Frame> tappedOf(uint8_t cmd) {
        std::lock_guard<std::mutex> guard(m_tapMutex);
        std::vector<RecordingPeerSender::Frame> out;
        for (const auto& frame : tapped)
            if (frame.cmd == cmd) out.push_back(frame);
        return out;
    }

    std::unique_ptr<LinuxNetMgr> link;
    std::mutex m_tapMutex;
    std::vector<RecordingPeerSender::Frame> tapped;
};

TEST_F(RelayClient, TheLinkRefusesCameraDataSoTheFirstHeaderClearsTheRelayAndReturnsZero) {
    LogCapture logs;
    auto client = startedClient(false, 4610, kRelayViewer);
    client->setService(true);
    client->m_videoHeader = hostHeader();
    EXPECT_EQ(client->video_write_header(&client->m_videoHeader, kVideoConfig, kAudioConfig), 0);
    EXPECT_FALSE(client->getService());
    auto data = tappedOf(FRAME_CMD_PLAYER_CAMERA_DATA);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].dstAddrId, kRelayViewer);
    EXPECT_EQ(data[0].enc, FRAME_ENCRYPT_NONE);
    EXPECT_EQ(data[0].payload[0], PACKET_TYPE_HEADER);
    int refusedByCommand = 0;  // the second link's commands are refused
    for (const std::string& line : logs.lines()) refusedByCommand += line.find("sendFrame err 3") != std::string::npos;
    EXPECT_EQ(refusedByCommand, 1);
    // No destination left: the next packet ends the stream.
    TestPacket key = packetOf(FRAME_TYPE_KEY, 0, 32, true);
    EXPECT_EQ(write(*client, key), 0);
    EXPECT_TRUE(peers.frames().empty());
}

TEST_F(RelayClient, ARelayClientSavingLocallyEndsWithoutANotice) {
    auto client = startedClient(false, 4611, kRelayViewer, true);
    client->stop(kRelayViewer, true);
    EXPECT_FALSE(client->isRunning());
    client->stop(kRelayViewer, true);  // stopped: nothing
    client->stopAll();
    EXPECT_TRUE(tappedOf(FRAME_CMD_PLAYER_CAMERA_CONTROLLER).empty());

    auto other = startedClient(false, 4612, kRelayViewer);
    other->setService(true);
    other->setService(false);
    other->stopAll();  // already stopped: one notice only
    auto notices = tappedOf(FRAME_CMD_PLAYER_CAMERA_CONTROLLER);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].dstAddrId, kRelayViewer);
    EXPECT_EQ(notices[0].payload, "{\"cameraId\":4612,\"signal\":1}\n");
}

TEST_F(RelayClient, ARelayClientSavingLocallyWritesTheStoreAndNotTheRelay) {
    constexpr uint32_t kCamera = 4613;
    auto client = startedClient(false, kCamera, kRelayViewer, true);
    header(*client);
    std::vector<TestPacket> stream = streamtest::randomStream(11, 80);
    TestProducer expected(kCameraKey, kCamera);
    for (TestPacket& p : stream) {
        TestPacket copy = p;
        EXPECT_NE(write(*client, p), 0);
        expected.send(copy);
    }
    expected.end();
    EXPECT_TRUE(tappedOf(FRAME_CMD_PLAYER_CAMERA_DATA).empty());
    store()->saveCacheToLocalStorage(kCamera, true);  // kept (false only tells a clip under 10 s)
    ASSERT_EQ(stored().size(), 1u);
    streamtest::StoredFile file = decodeStored(stored()[0]);
    EXPECT_TRUE(file.errors.empty());
    EXPECT_EQ(file.records, expected.delivered);
}

// ---- Viewers ----

class Viewers : public StreamClient {
protected:
    // A group start at `time` and then `runs` packets of one run each (32-byte records).
    void group(EncryptVideoClient& client, uint32_t time, int runs) {
        TestPacket key = packetOf(FRAME_TYPE_KEY, time, 48, true);
        ASSERT_NE(write(client, key), 0);
        for (int i = 0; i < runs; ++i) {
            TestPacket p = packetOf(FRAME_TYPE_VIDEO, time + 10 * (i + 1), 32);
            ASSERT_NE(write(client, p), 0);
        }
    }
};

TEST_F(Viewers, AViewerJoiningAfterFivePayloadsCatchesUpFiveBehindThenWaitsForTheNextKeyFrame) {
    auto client = startedClient(true, 4621);
    client->peerStart(kViewerA);
    header(*client);
    group(*client, 1000, 4);  // cache: K r1 r2 r3 r4
    client->peerStart(kViewerB);
    // 70 more runs: B gets cache entries 0..59 one per live payload (the cache stops at 60),
    // then nothing.
    for (int i = 0; i < 70; ++i) {
        TestPacket p = packetOf(FRAME_TYPE_VIDEO, 1100 + i, 32);
        ASSERT_NE(write(*client, p), 0);
    }
    std::vector<std::string> a = payloadsTo(peers, kViewerA);
    std::vector<std::string> b = payloadsTo(peers, kViewerB);
    ASSERT_EQ(a.size(), 1u + 1 + 74);
    ASSERT_EQ(b.size(), 1u + 60);
    EXPECT_EQ(b[0], a[0]);                                               // the header
    for (size_t i = 0; i < 60; ++i) EXPECT_EQ(b[1 + i], a[1 + i]) << i;  // five behind, in order
    // A second start keeps the position: the header again, then nothing (the cache is used up).
    client->peerStart(kViewerB);
    TestPacket p = packetOf(FRAME_TYPE_VIDEO, 1200, 32);
    ASSERT_NE(write(*client, p), 0);
    EXPECT_EQ(kindsOf(payloadsTo(peers, kViewerB)).substr(61), "H");
    // The next key frame puts B in step with A.
    group(*client, 2500, 2);
    a = payloadsTo(peers, kViewerA);
    b = payloadsTo(peers, kViewerB);
    EXPECT_EQ(std::vector<std::string>(b.end() - 3, b.end()), std::vector<std::string>(a.end() - 3, a.end()));
    StreamDecoder decoder(kCameraKey);
    decoder.feedAll(std::vector<std::string>(b.begin() + 61, b.end()));
    EXPECT_TRUE(decoder.errors().empty());
}

// A viewer joins mid-group and the next key frame comes before it caught up: the rest of the
// cached group reaches it first, so its first group is whole and decodes.
TEST_F(Viewers, AViewerStillCatchingUpAtTheNextKeyFrameGetsTheWholeGroupFirst) {
    auto client = startedClient(true, 4625);
    client->peerStart(kViewerA);
    header(*client);
    group(*client, 1000, 4);  // cache: K r1 r2 r3 r4
    client->peerStart(kViewerB);
    for (int i = 0; i < 3; ++i) {  // B gets K r1 r2 meanwhile
        TestPacket p = packetOf(FRAME_TYPE_VIDEO, 1100 + i, 32);
        ASSERT_NE(write(*client, p), 0);
    }
    group(*client, 2500, 2);
    const std::vector<std::string> a = payloadsTo(peers, kViewerA);
    const std::vector<std::string> b = payloadsTo(peers, kViewerB);
    EXPECT_EQ(b, a) << "the same header, group and next group";
    StreamDecoder decoder(kCameraKey);
    decoder.feedAll(b);
    EXPECT_TRUE(decoder.errors().empty());
}

// A group longer than the cache cannot be given whole: a viewer joining then waits for the
// next key frame.
TEST_F(Viewers, AViewerJoiningAfterTheCacheOverflowedWaitsForTheNextKeyFrame) {
    auto client = startedClient(true, 4626);
    header(*client);
    group(*client, 1000, 70);
    client->peerStart(kViewerB);
    for (int i = 0; i < 3; ++i) {
        TestPacket p = packetOf(FRAME_TYPE_VIDEO, 1200 + i, 32);
        ASSERT_NE(write(*client, p), 0);
    }
    EXPECT_EQ(kindsOf(payloadsTo(peers, kViewerB)), "H");
    group(*client, 2500, 1);
    EXPECT_EQ(kindsOf(payloadsTo(peers, kViewerB)), "HKD");
}

TEST_F(Viewers, PeerStartTwiceMidCatchUpResendsTheHeaderAndKeepsThePosition) {
    auto client = startedClient(true, 4622);
    header(*client);
    group(*client, 1000, 5);  // K r1..r5
    client->peerStart(kViewerA);
    for (int i = 0; i < 2; ++i) {
        TestPacket p = packetOf(FRAME_TYPE_VIDEO, 1100 + i, 32);
        ASSERT_NE(write(*client, p), 0);
    }
    client->peerStart(kViewerA);
    for (int i = 0; i < 2; ++i) {
        TestPacket p = packetOf(FRAME_TYPE_VIDEO, 1200 + i, 32);
        ASSERT_NE(write(*client, p), 0);
    }
    // H K r1 H r2 r3: the cache entries in order around the second header.
    EXPECT_EQ(kindsOf(payloadsTo(peers, kViewerA)), "HKDHDD");
}

TEST_F(Viewers, AViewerJoiningBeforeTheFirstHeaderGetsItThenTheFirstKeyFrame) {
    auto client = startedClient(true, 4623);
    client->peerStart(kViewerA);
    EXPECT_TRUE(payloadsTo(peers, kViewerA).empty());
    header(*client);
    group(*client, 1000, 1);
    EXPECT_EQ(kindsOf(payloadsTo(peers, kViewerA)), "HKD");
}

TEST_F(Viewers, WithoutViewersTheHeaderIsKeptAndStopAllSendsNoNotice) {
    auto client = startedClient(true, 4624);
    header(*client);
    group(*client, 1000, 2);
    EXPECT_TRUE(peers.frames().empty());
    EXPECT_TRUE(client->getPeersDSTsForControl().empty());
    client->stopAll();
    EXPECT_FALSE(client->isRunning());
    EXPECT_TRUE(peers.frames().empty());
}

TEST_F(Viewers, StopsSendTheNoticeToTheViewer) {
    auto client = startedClient(true, 4625);
    client->peerStart(kViewerA);
    client->peerStart(kViewerB);
    client->stop(kViewerA, false);  // the table stays
    EXPECT_TRUE(client->hasViewer(kViewerA));
    client->peerStop(kViewerA);
    EXPECT_FALSE(client->hasViewer(kViewerA));
    client->peerStop(0x77);  // unknown: the notice still goes
    ASSERT_EQ(framesTo(peers, kViewerA, FRAME_CMD_PLAYER_CAMERA_CONTROLLER).size(), 2u);
    ASSERT_EQ(framesTo(peers, 0x77, FRAME_CMD_PLAYER_CAMERA_CONTROLLER).size(), 1u);
    EXPECT_EQ(framesTo(peers, kViewerA, FRAME_CMD_PLAYER_CAMERA_CONTROLLER)[0].payload,
              "{\"cameraId\":4625,\"signal\":1}\n");
    EXPECT_TRUE(client->isRunning());
    client->stopAll();
    client->stopAll();
    EXPECT_EQ(framesTo(peers, kViewerB, FRAME_CMD_PLAYER_CAMERA_CONTROLLER).size(), 1u);
}

// ---- Recording switches ----

struct RecordingCase {
    const char* name;
    bool hasPlan;
    int schedule;  // -1 none (always inside), 0 outside, 1 inside
    std::vector<int32_t> passes;
    bool localAsked;  // after the passes
    const char* cache;  // the first cache's calls, "" when none was made
};
void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

class RecordingChoice : public StreamClient, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(RecordingChoice, FollowsPlanAndSchedule) {
    const RecordingCase& c = GetParam();
    static uint32_t nextCamera = 4700;
    const uint32_t camera = nextCamera++;
    if (c.hasPlan) plan(camera);
    if (c.schedule >= 0) schedule(camera, c.schedule == 1);
    auto client = startedClient(true, camera);
    for (int32_t value : c.passes) client->startRecording(value);
    EXPECT_EQ(client->isLocalSave(), c.localAsked);
    EXPECT_EQ(caches.namesOf(0), c.cache);
    EXPECT_LE(caches.made(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, RecordingChoice,
    ::testing::Values(RecordingCase{"LocalWithoutSchedules", false, -1, {1}, true, ""},
                      RecordingCase{"LocalInSchedule", false, 1, {1, 1}, true, ""},
                      RecordingCase{"LocalOutOfSchedule", false, 0, {1}, false, ""},
                      RecordingCase{"CloudWithPlanInSchedule_MadeOnceAndKept", true, 1, {0, 0, 0}, false, "init"},
                      RecordingCase{"CloudWithoutPlan", false, 1, {0}, false, ""},
                      RecordingCase{"CloudWithPlanOutOfSchedule", true, 0, {0}, false, ""},
                      RecordingCase{"CloudThenLocal_CacheRemoved", true, 1, {0, 1}, true, "init deleted"},
                      RecordingCase{"LocalThenCloud_LocalEnds", true, 1, {1, 0}, false, "init"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamClient, LeavingTheScheduleDropsTheUnfinishedFile) {
    constexpr uint32_t kCamera = 4630;
    auto client = startedClient(true, kCamera);
    client->startRecording(1);
    header(*client);  // the request becomes saving: the file opens
    EXPECT_TRUE(store()->isExistCache(kCamera));
    TestPacket key = packetOf(FRAME_TYPE_KEY, 1000, 48, true);
    ASSERT_NE(write(*client, key), 0);
    ASSERT_EQ(cached().size(), 1u);
    schedule(kCamera, false);
    m_port->scheduled = false;  // the store's own test at the finish, as the hub's port answers
    client->startRecording(1);
    EXPECT_FALSE(client->isLocalSave());
    EXPECT_FALSE(store()->isExistCache(kCamera));
    EXPECT_TRUE(cached().empty());
    EXPECT_TRUE(stored().empty());
}

TEST_F(StreamClient, TheClipCacheStartsOnceAndTakesTheUploadAddressUnchanged) {
    constexpr uint32_t kCamera = 4631;
    plan(kCamera);
    auto client = startedClient(true, kCamera);
    client->updateUrl(kCamera, "https://up.invalid/a", "t0");  // no cache yet: nothing
    client->startRecording(0);
    const std::string config = header(*client);
    client->startClipCache(client->m_videoHeader, config);
    client->startClipCache(client->m_videoHeader, config);
    client->updateUrl(777, "https://up.invalid/b", "t1");
    client->stopRecording();
    EXPECT_FALSE(client->hasClipCache());
    EXPECT_EQ(caches.namesOf(0), "init start updateUrl stop deleted");
    auto calls = caches.calls();
    EXPECT_EQ(calls[1].bytes, std::string(reinterpret_cast<const char*>(&client->m_videoHeader), 589) + config);
    EXPECT_EQ(calls[2].cameraId, 777u);
    EXPECT_EQ(calls[2].bytes, "https://up.invalid/b t1");
}

// ---- Stops while the cloud link is down ----

struct OutageCase {
    const char* name;
    bool localAsked;
    bool inSchedule;
    bool keepsRunning;
    bool keepsClipCache = false;  // recording to the cloud goes on (into the upload spool)
};
void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

class LinkDown : public StreamClient, public ::testing::WithParamInterface<OutageCase> {};

TEST_P(LinkDown, EndsViewersButNotRecordingInSchedule) {
    const OutageCase& c = GetParam();
    static uint32_t nextCamera = 4800;
    const uint32_t camera = nextCamera++;
    plan(camera);
    auto client = startedClient(true, camera);
    client->peerStart(kViewerA);
    client->startRecording(0);  // a clip cache
    ASSERT_EQ(caches.made(), 1);
    if (c.localAsked) client->startLocalRecording();
    const std::string config = header(*client);
    client->startClipCache(client->m_videoHeader, config);
    TestPacket key = packetOf(FRAME_TYPE_KEY, 1000, 48, true);
    ASSERT_NE(write(*client, key), 0);
    if (!c.inSchedule) schedule(camera, false);

    for (int tick = 0; tick < 3; ++tick) client->stopAll(EncryptVideoClient::StopScope::KeepLocalRecording);
    EXPECT_EQ(client->isRunning(), c.keepsRunning);
    EXPECT_FALSE(client->hasViewer(kViewerA));
    EXPECT_EQ(framesTo(peers, kViewerA, FRAME_CMD_PLAYER_CAMERA_CONTROLLER).size(), 1u);
    EXPECT_EQ(client->hasClipCache(), c.keepsClipCache);
    EXPECT_EQ(caches.namesOf(0), c.keepsClipCache ? "init start append" : "init start append stop deleted");
    EXPECT_EQ(store()->isExistCache(camera), c.keepsRunning && !c.keepsClipCache);
    if (c.keepsClipCache) {
        // The cloud clip goes on in the same cache.
        TestPacket next = packetOf(FRAME_TYPE_KEY, 2500, 48, true);
        EXPECT_NE(write(*client, next), 0);
        EXPECT_EQ(caches.namesOf(0), "init start append append");
    } else if (c.keepsRunning) {
        // Recording goes on into the same file.
        TestPacket next = packetOf(FRAME_TYPE_KEY, 2500, 48, true);
        EXPECT_NE(write(*client, next), 0);
        store()->saveCacheToLocalStorage(camera, true);
        ASSERT_EQ(stored().size(), 1u);
        streamtest::StoredFile file = decodeStored(stored()[0]);
        EXPECT_EQ(file.records.size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Outage, LinkDown,
                         ::testing::Values(OutageCase{"RecordingLocallyInSchedule", true, true, true},
                                           OutageCase{"RecordingLocallyOutOfSchedule", true, false, false},
                                           OutageCase{"RecordingToTheCloudInSchedule", false, true, true, true},
                                           OutageCase{"RecordingToTheCloudOutOfSchedule", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Threads ----

// The core thread runs viewer operations and switches while the stream thread writes; run
// under the thread sanitizer.
TEST_F(StreamClient, CoreThreadOperationsAgainstAWritingStreamThread) {
    constexpr uint32_t kCamera = 4640;
    plan(kCamera);
    auto client = std::make_unique<EncryptVideoClient>("rtsp://127.0.0.1:8554/c", 0, kCamera, false, false);
    client->init();
    client->m_bPeerMode = true;
    std::atomic<int> written{0};
    EncryptVideoClient* raw = client.get();
    client->setStreamRunner([raw, &written] {
        std::vector<TestPacket> stream = streamtest::randomStream(99, 60);
        raw->m_videoHeader = hostHeader();
        raw->video_write_header(&raw->m_videoHeader, kVideoConfig, kAudioConfig);
        uint32_t base = 0;
        while (raw->isRunning()) {
            for (TestPacket p : stream) {
                if (!raw->isRunning()) break;
                p.time += base;
                if (p.groupStart && raw->isHeaderRefreshDue())
                    raw->refreshHeader(&raw->m_videoHeader, kVideoConfig, kAudioConfig);
                if (p.groupStart) raw->startClipCache(raw->m_videoHeader, kVideoConfig + kAudioConfig);
                t_VideoPacket packet = p.packet();
                if (raw->video_write_packet(&packet, nullptr, p.groupStart) == 0) return;
                raw->noteFrameRead();
                written++;
            }
            base += 60000;
        }
    });
    client->start();
    for (int i = 0; i < 300 || written.load() < 100; ++i) {
        const uint32_t viewer = kViewerA + static_cast<uint32_t>(i % 5);
        client->peerStart(viewer);
        client->peerAlive(viewer);
        if (i % 3 == 0) client->peerStop(viewer);
        client->startRecording(i % 4 == 0 ? 1 : 0);
        if (i % 7 == 0) client->stopRecording();
        client->updateUrl(kCamera, "https://up.invalid/", "token");
        client->setMotionStatus(1);
        client->update(0.5f);
        (void)client->isPeerWaitingForHeader();
        if (i % 50 == 0) std::this_thread::yield();
    }
    client->stopAll();
    client->waitForThreadEnd();
    EXPECT_TRUE(client->isThreadFinished());
    EXPECT_GT(written.load(), 0);
    EXPECT_GT(client->getLastFrameTime(), 0);
}

}  // namespace
