// The real stream producers through the cloud link's P2P slot, filled with a rendezvous
// client, to a requesting peer: the hub camera's P2P recorder (live video, source 1), started
// by the peer's request as the hub controller starts it, and the local store's playback of a
// stored clip (sources 2 and 3). The peer (tests/support/p2p_stream_peer.py) runs in a test
// network namespace, drops a tenth of the chunks itself and asks for resends.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/account/AccountData.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/cloudlink/P2PLink.h"
#include "core/firmware/transport/P2PClient.h"
#include "core/firmware/transport/P2PClientLink.h"
#include "core/firmware/transport/P2PPlayAck.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelText.h"
#include "core/stream/CameraServer.h"
#include "core/stream/LocalRecordingClient.h"
#include "tests/core/storage/PlaybackFixture.h"
#include "tests/core/firmware/transport/DataClient.h"
#include "tests/core/firmware/transport/StreamPeer.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/LanNetns.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"

namespace {

using streampeer::kPeerId;
constexpr uint32_t kCamera = 77;
constexpr std::size_t kChunk = PeerResponse::kChunkBytes;

// The slot as the start-up fills it, keeping what the client took, in order.
class TeeLink final : public P2PLink {
public:
    explicit TeeLink(std::shared_ptr<P2PClient> client) : m_link(std::move(client)) {}
    bool sendP2PData(uint32_t sourceId, const std::string& data) override {
        return keep(m_link.sendP2PData(sourceId, data), data);
    }
    bool sendP2PData(uint32_t peerId, uint32_t sourceId, const std::string& data) override {
        return keep(m_link.sendP2PData(peerId, sourceId, data), data);
    }
    std::string taken() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_taken;
    }

private:
    bool keep(bool taken, const std::string& data) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (taken) m_taken += data;
        return taken;
    }
    P2PClientLink m_link;
    std::mutex m_lock;
    std::string m_taken;
};

// The hub-side client in the process's cloud link's slot, and the peer asking it for one stream;
// the stream's length is given to the peer once the producer ended.
class PeerRig {
public:
    explicit PeerRig(uint32_t source) {
        m_peer = streampeer::startPeer(source, m_out, {"--bytes-file", m_count});
        client = streampeer::startHubClient();
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.startThreads = false;
        LinuxNetMgr::install(std::make_unique<LinuxNetMgr>(options));
        auto slot = std::make_unique<TeeLink>(client);
        tee = slot.get();
        LinuxNetMgr::getInstance()->setP2PLink(std::move(slot));
    }
    ~PeerRig() {
        m_ticking = false;
        if (m_tick.joinable()) m_tick.join();
        LinuxNetMgr::Destory();
    }
    // The registration goes out once the socket is bound; the peer asks then.
    bool requested() {
        return eventually(
            [&] {
                client->update(0.05f);
                return client->responseCount() == 1;
            },
            20);
    }
    // Ticks the client (its time-out check reopens a window) until the rig goes.
    void tick() {
        m_ticking = true;
        m_tick = std::thread([this] {
            while (m_ticking) {
                client->update(0.01f);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // What reaches the peer: the whole chunks of what the client took (a shorter tail waits for
    // more data). Tells the peer, and returns it.
    std::string expectWholeChunks() {
        std::string taken = tee->taken();
        taken.resize(taken.size() - taken.size() % kChunk);
        std::ofstream(m_count + ".part") << taken.size();
        std::filesystem::rename(m_count + ".part", m_count);
        return taken;
    }
    std::string received() {
        EXPECT_TRUE(eventually([&] { return std::ifstream(m_out).good(); }, 60)) << "the peer got no whole stream";
        std::ifstream in(m_out, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::shared_ptr<P2PClient> client;
    TeeLink* tee = nullptr;

private:
    ScratchDir m_dir;
    std::string m_out = m_dir / "received.bin";
    std::string m_count = m_dir / "count";
    std::unique_ptr<FixtureServer> m_peer;
    std::atomic<bool> m_ticking{false};
    std::thread m_tick;
};

// ---- Live video: the recorder's P2P pass ----

// What the hub controller's P2P play does (HubContral::startP2PPlay and stopP2PPlay), on the
// client's receive thread.
class RecorderPlay final : public P2PPlayAck {
public:
    RecorderPlay() { P2PPlayAck::install(this); }
    ~RecorderPlay() override {
        P2PPlayAck::install(nullptr);
        if (auto r = recorder()) r->stop();
    }
    void p2pPlayAck() override {
        if (auto r = recorder()) r->resetIdleTime();
    }
    void startP2PPlay() override {
        auto r = std::make_shared<LocalRecordingClient>(0, kCamera);
        r->init();
        r->setP2P(true);
        r->start();
        std::lock_guard<std::mutex> guard(m_lock);
        m_recorder = r;
        ++starts;
    }
    void stopP2PPlay() override {
        if (auto r = recorder()) r->stop();
        ++stops;
    }
    std::shared_ptr<LocalRecordingClient> recorder() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_recorder;
    }
    std::atomic<int> starts{0}, stops{0};

private:
    std::mutex m_lock;
    std::shared_ptr<LocalRecordingClient> m_recorder;
};

class LiveVideo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<ScratchDir>();
        std::string err;
        ASSERT_EQ(streamtest::makeH264AacSample(s_dir->path().string(), 4, 25, &err), 0) << err;
        s_video = streamtest::splitAnnexB(streamtest::readWholeFile(*s_dir / "in.h264"));
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    void SetUp() override {
        CameraServer::Destory();
        m_server = CameraServer::getInstance(0, 0x200000);
        m_server->motionBufferStart();
        m_server->remoteServerConnect();
        AccountData::getInstance()->setCameraKey(recordingtest::kCameraKey);
    }
    void TearDown() override {
        AccountData::getInstance()->setCameraKey("");
        CameraServer::Destory();
    }
    // The sample's frames into the local readers' slots, a little faster than real time.
    void feed() {
        for (std::size_t i = 0; i < s_video.frames.size(); ++i) {
            const std::string unit = streamtest::withoutDelimiter(s_video.frames[i]);
            m_server->videoFeed2(reinterpret_cast<const uint8_t*>(unit.data()), unit.size(), s_video.keyFrames[i],
                                 false);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }

    static inline std::unique_ptr<ScratchDir> s_dir;
    static inline streamtest::AnnexBSample s_video;
    CameraServer* m_server = nullptr;
};

TEST_F(LiveVideo, APeersRequestStartsTheRecordersP2PPassWhoseBytesReachItInOrder) {
    if (!insideLanNetns()) return;
    RecorderPlay play;
    PeerRig rig(1);
    ASSERT_TRUE(rig.requested());
    ASSERT_EQ(play.starts, 1);
    rig.tick();
    feed();
    // The feed is over: its slot goes (the P2P reader took the first local one), the pass ends.
    m_server->disconnect(2);
    const auto recorder = play.recorder();
    ASSERT_TRUE(eventually([&] { return !recorder->isRunning(); }, 20)) << "the pass did not end";
    EXPECT_TRUE(recorder->getP2P()) << "every send was taken";

    const std::string sent = rig.expectWholeChunks();
    ASSERT_GT(sent.size(), 100 * kChunk) << "too little video to show a stream";
    // The stream header block first: kind 1, the camera id, its 708 bytes.
    EXPECT_EQ(sent.substr(0, 9), std::string(1, '\x01') + uint32ToNetworkString(kCamera) + uint32ToNetworkString(708));
    const std::string got = rig.received();
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "first difference at "
                             << (std::mismatch(got.begin(), got.end(), sent.begin()).first - got.begin());
    EXPECT_TRUE(eventually([&] { return rig.client->responseCount() == 0; }, 10)) << "the peer's close";
    EXPECT_EQ(play.stops, 1);
}

// ---- Stored clips: the store's playback ----

// Cuts the peer's stream into the store's messages (each behind byte 1 and its length), read as
// the viewer reads them; stops at a message the stream holds only in part.
std::vector<playbacktest::Message> messagesIn(const std::string& stream) {
    std::vector<playbacktest::Message> out;
    std::size_t at = 0;
    while (at + 5 <= stream.size()) {
        EXPECT_EQ(stream[at], '\x01') << "at " << at;
        const std::size_t length = KZBUtils::networkStringPointToUint32(stream, at + 1);
        if (at + 5 + length > stream.size()) break;
        out.push_back(playbacktest::readMessage(
            {FRAME_CMD_STORAGE_PLAYBACK_DATA, FRAME_CMD_RES, stream.substr(at + 5, length), kPeerId, 253, nullptr}));
        EXPECT_TRUE(out.back().wellFormed) << "message " << out.size();
        at += 5 + length;
    }
    return out;
}

class StoredClip : public PlaybackOnStore {
protected:
    // The messages of one clip's playback (a second playback, of another clip, carries this
    // one's tail past the last whole chunk; its messages may come between).
    static std::vector<playbacktest::Message> ofClip(const std::vector<playbacktest::Message>& messages,
                                                     const std::string& clip) {
        std::vector<playbacktest::Message> out;
        for (const auto& m : messages)
            if (m.fileName() == clip) out.push_back(m);
        return out;
    }
};

TEST_F(StoredClip, APeersNormalPlaybackGetsTheClipsStoredBytesWhichDecipherWithTheAccountsKeys) {
    if (!insideLanNetns()) return;
    const std::string clip = recordClip({0, 1, 2});
    const std::string next = recordClip({0, 1});
    PeerRig rig(2);
    ASSERT_TRUE(rig.requested());
    play(kPeerId, clip, 0, 0, true);
    play(kPeerId, next, 0, 0, true);
    rig.tick();
    drain();
    EXPECT_TRUE(messages().empty()) << "nothing went to the viewer through the cloud";
    const std::string sent = rig.expectWholeChunks();
    const std::string got = rig.received();
    ASSERT_TRUE(got == sent);

    // The header block and the items, joined, are the stored file; its packets decipher with the
    // camera key into the records of the clip.
    const std::vector<playbacktest::Message> parts = ofClip(messagesIn(got), clip);
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts.front().command(), LocalStorageServer::HEADER_STATUS);
    EXPECT_EQ(parts.back().errorInfo(), "list time out error") << "the end notice came";
    std::string played;
    for (const auto& m : parts) played += m.binary;
    const std::string file = fileBytes(clip);
    ASSERT_EQ(played.size(), file.size());
    EXPECT_TRUE(played == file);
    const streamtest::StoredFile decoded =
        streamtest::decodeStoredFile(played, recordingtest::kServerKey, recordingtest::kCameraKey);
    ASSERT_TRUE(decoded.errors.empty()) << decoded.errors.front();
    EXPECT_EQ(decoded.records.size(), 3u * 4) << "three groups: a key frame and three packets each";
}

TEST_F(StoredClip, APeersSource3RequestGetsTheKeyOnlyPlaybackOfTheClip) {
    if (!insideLanNetns()) return;
    const std::string clip = recordClip({0, 1, 2, 3, 4, 5});
    const std::string next = recordClip({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});  // its items go on after
    PeerRig rig(3);
    ASSERT_TRUE(rig.requested());
    play(kPeerId, clip, 0, 1, true);
    play(kPeerId, next, 0, 1, true);
    rig.tick();
    drain();
    const std::string sent = rig.expectWholeChunks();
    const std::string got = rig.received();
    ASSERT_TRUE(got == sent);

    const std::string file = fileBytes(clip);
    const streamtest::DecodedHeader index = indexOf(clip);
    const std::vector<playbacktest::Message> parts = ofClip(messagesIn(got), clip);
    ASSERT_EQ(parts.size(), 8u) << "the header, six key frames, the end notice";
    EXPECT_EQ(parts[0].command(), LocalStorageServer::HEADER_STATUS);
    EXPECT_TRUE(parts[0].binary == file.substr(0, kHeaderBlockBytes));
    for (unsigned s = 0; s <= 5; ++s)
        EXPECT_TRUE(parts[1 + s].binary == file.substr(kHeaderBlockBytes + index.offsets[s], index.offsetSizes[s]))
            << "second " << s;
    EXPECT_EQ(parts[7].errorInfo(), "list time out error");
}

// ---- Stored clips a peer asks for in vain ----

// The store's playback through a client in the slot, without a socket: requests are handed to the
// client as from peers, what it sends is kept.
class PlaybackRefused : public PlaybackOnStore {
protected:
    void SetUp() override {
        PlaybackOnStore::SetUp();
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.startThreads = false;
        LinuxNetMgr::install(std::make_unique<LinuxNetMgr>(options));
        LinuxNetMgr::getInstance()->setP2PLink(std::make_unique<P2PClientLink>(m_peers2p.client));
    }
    void TearDown() override {
        LinuxNetMgr::Destory();
        PlaybackOnStore::TearDown();
    }
    // The chunks (0x91) sent to `peer` since the last call.
    std::size_t chunksTo(uint32_t peer) {
        std::size_t n = 0;
        for (const auto& d : m_peers2p.sent.take())
            n += d.type() == P2PClient::P2P_CMD_RESPONSE && d.destination() == peer;
        return n;
    }
    p2pdatatest::DataClient m_peers2p;
};

struct RefusedName {
    const char* name;
    std::string (*fileName)(const std::string& clip);
};
void PrintTo(const RefusedName& row, std::ostream* os) { *os << row.name; }

class RefusedNames : public PlaybackRefused, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(RefusedNames, GetTheStoresErrorAnswerAndNothingThroughTheSlot) {
    const std::string clip = recordClip({0, 1, 2});
    m_peers2p.request(kPeerId, 3, streampeer::kCookie);
    play(kPeerId, GetParam().fileName(clip), 0, 1, true);
    drain();
    const std::vector<playbacktest::Message> answers = messages();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].dst, kPeerId);
    EXPECT_EQ(answers[0].errorInfo(), "fastSec > 0 initSpeedFrameList error");
    EXPECT_EQ(chunksTo(kPeerId), 0u);
    EXPECT_EQ(m_peers2p.position(kPeerId, streampeer::kCookie), 0u);
    // The response is still there for a request that names the clip.
    play(kPeerId, clip, 0, 1, true);
    drain();
    EXPECT_GT(chunksTo(kPeerId), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNames,
    ::testing::Values(RefusedName{"AClipNotStored", [](const std::string&) { return std::string("21_1.fm"); }},
                      RefusedName{"APathToTheClip", [](const std::string& clip) { return "../storage/" + clip; }},
                      RefusedName{"ANameTooLongForTheAnswer",
                                  [](const std::string& clip) { return std::string(300, '1') + clip; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackRefused, AFifthPeersRequestGetsNoResponseAndItsPlaybackEndsWithoutTouchingTheOthers) {
    const std::string clip = recordClip({0, 1, 2});
    for (uint32_t peer = 3; peer <= 6; ++peer) m_peers2p.request(peer, 3, streampeer::kCookie);
    m_peers2p.request(8, 3, streampeer::kCookie);
    EXPECT_EQ(m_peers2p.client->responseCount(), P2PClient::kMaxResponses);
    EXPECT_FALSE(m_peers2p.has(8, streampeer::kCookie));
    play(8, clip, 0, 1, true);
    play(kPeerId, clip, 0, 1, true);
    ASSERT_EQ(m_server.sessionCount(), 2u);
    m_server.update(0.03f);
    EXPECT_FALSE(m_server.checkIsHaveFrame(clip, 8)) << "its first send found no response: the session ended";
    drain();
    EXPECT_EQ(chunksTo(8), 0u);
    EXPECT_GT(m_peers2p.position(kPeerId, streampeer::kCookie), 0u) << "the other peer's playback went on";
    EXPECT_TRUE(messages().empty()) << "no answer through the cloud";
}

}  // namespace
