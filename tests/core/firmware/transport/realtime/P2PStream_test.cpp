#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/cloudlink/LinuxNetMgr.h"
#include "core/firmware/transport/P2PClient.h"
#include "core/firmware/transport/P2PClientLink.h"
#include "core/firmware/transport/P2PPlayAck.h"
#include "tests/core/firmware/transport/StreamPeer.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/LanNetns.h"
#include "tests/support/ScratchDir.h"

namespace {

using streampeer::kCookie;
using streampeer::kPeerId;
constexpr std::size_t kChunk = PeerResponse::kChunkBytes;

class PlaySpy final : public P2PPlayAck {
public:
    PlaySpy() { P2PPlayAck::install(this); }
    ~PlaySpy() override { P2PPlayAck::install(nullptr); }
    void p2pPlayAck() override {}
    void startP2PPlay() override { ++starts; }
    void stopP2PPlay() override { ++stops; }
    std::atomic<int> starts{0}, stops{0};
};

// Bytes that are not a short pattern, so a chunk out of place shows.
std::string streamOf(std::size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed;
    for (char& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A hub-side rendezvous client of type 1 (41528) in account mode 2, the cloud link's P2P slot
// filled with it, and the Python peer (tests/support/p2p_stream_peer.py) asking for one stream.
class P2PStream : public ::testing::Test {
protected:
    void start(uint32_t source, std::size_t expected) {
        m_peer = streampeer::startPeer(source, m_out, {"--bytes", std::to_string(expected)});
        m_client = streampeer::startHubClient();
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.startThreads = false;
        m_link = std::make_unique<LinuxNetMgr>(options);
        m_link->setP2PLink(std::make_unique<P2PClientLink>(m_client));
        // The registration goes out once the socket is bound; the peer asks then.
        ASSERT_TRUE(eventually(
            [&] {
                m_client->update(0.05f);
                return m_client->responseCount() == 1;
            },
            20));
    }
    // Hands `data` on in pieces as a producer does, keeping well below the pending limit: while
    // the window is full and much is waiting, it waits (the next piece cuts what waits).
    void produce(const std::string& data, const std::function<bool(const std::string&)>& send) {
        const std::string key = P2PClient::responseKey(kPeerId, kCookie);
        for (std::size_t at = 0; at < data.size(); at += 10 * kChunk) {
            ASSERT_TRUE(eventually(
                [&] {
                    bool room = false;
                    m_client->withResponse(key, [&](PeerResponse& r) {
                        room = !r.bufferFull() || r.pendingBytes() < 256 * 1024;
                    });
                    m_client->update(0.001f);
                    return room;
                },
                30))
                << "the peer stopped confirming at " << at;
            ASSERT_TRUE(send(data.substr(at, 10 * kChunk))) << at;
        }
    }
    std::string received() {
        EXPECT_TRUE(eventually([&] { return std::ifstream(m_out).good(); }, 60)) << "the peer got no whole stream";
        return readFile(m_out);
    }

    PlaySpy m_spy;
    ScratchDir m_dir;
    std::string m_out = m_dir / "received.bin";
    std::unique_ptr<FixtureServer> m_peer;
    std::shared_ptr<P2PClient> m_client;
    std::unique_ptr<LinuxNetMgr> m_link;
};

TEST_F(P2PStream, APeerDroppingATenthGetsTheLiveStreamInOrderAndItsCloseStopsThePlay) {
    if (!insideLanNetns()) return;
    const std::string live = streamOf(3624 * kChunk, 1);  // just over 5 MB
    start(1, live.size());
    EXPECT_EQ(m_spy.starts, 1);
    produce(live, [&](const std::string& piece) { return m_link->sendP2PFrame(1, piece); });
    const std::string got = received();
    ASSERT_EQ(got.size(), live.size());
    EXPECT_TRUE(got == live) << "first difference at "
                             << (std::mismatch(got.begin(), got.end(), live.begin()).first - got.begin());
    EXPECT_TRUE(eventually([&] { return m_client->responseCount() == 0; }, 10)) << "the peer's close";
    EXPECT_FALSE(m_client->peer(kPeerId));
    EXPECT_EQ(m_spy.stops, 1);
}

TEST_F(P2PStream, AStoredClipGoesToTheAskingPeerBehindItsLengthByteForByte) {
    if (!insideLanNetns()) return;
    // One send below the pending limit, as the store's playback sends a piece.
    const std::string clip = streamOf(400 * kChunk - 5, 2);
    start(3, clip.size() + 5);
    EXPECT_EQ(m_spy.starts, 0) << "not live video";
    ASSERT_TRUE(m_link->sendP2PFrame(static_cast<int>(kPeerId), 3, clip));
    const std::string got = received();
    EXPECT_TRUE(got == LinuxNetMgr::p2pFramePayload(3, clip));
    // The peer's close goes out before it writes what it got, but is taken on the receive thread.
    EXPECT_TRUE(eventually([&] { return m_client->responseCount() == 0; }, 10)) << "the peer's close";
    EXPECT_FALSE(m_link->sendP2PFrame(static_cast<int>(kPeerId), 3, clip)) << "closed";
}

}  // namespace
