// The cloud link in real time, kept short: a black-holed handshake, a server that stops
// reading, and the three threads under load with forced disconnects.
#include <atomic>
#include <map>

#include "tests/core/cloudlink/LinkFixture.h"

namespace linktest {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The address reached through the resolver, and through the literal fall-back of a
// resolver that fails: both give up at the same time-out.
class BlackHoledHandshake : public LinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BlackHoledHandshake, GivesUpAtItsTimeOut) {
    setBehaviour("app", "accept", "hang");
    LinuxNetMgr::Options o = options(server.appPort());
    o.connectWaitSeconds = 0.5;  // the hub's is 5 s
    if (!GetParam()) o.resolve = [](const std::string&, std::vector<LinuxNetMgr::ResolvedAddress>&) { return false; };
    LinuxNetMgr& link = makeLink(std::move(o));
    const auto start = Clock::now();
    EXPECT_FALSE(link.Connect("127.0.0.1", server.appPort()));
    const double took = secondsSince(start);
    EXPECT_GE(took, 0.45);
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(link.GetConnectState(), 2) << "the attempt's socket was dropped";
}

INSTANTIATE_TEST_SUITE_P(Realtime, BlackHoledHandshake, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Resolved" : "LiteralFallBack"; });

// Frames big enough that a few fill both sides' buffers.
void queueBigFrames(LinuxNetMgr& link, int count) {
    for (int n = 0; n < count; ++n)
        ASSERT_TRUE(link.sendFrame2(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ,
                                    "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + std::string(8000, 'p') + "\"}\n",
                                    nullptr, FRAME_ENCRYPT_NONE, FRAME_DEST_SERVER));
}

class StalledServer : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        Json::Value s;
        s["pause_read"] = true;
        s["rcvbuf"] = 4096;
        ASSERT_TRUE(server.setBehaviour("app", s));
    }
    void resumeReading() {
        Json::Value s;
        s["pause_read"] = false;
        ASSERT_TRUE(server.setBehaviour("app", s));
    }
    // A link without threads, connected, that waits `seconds` for a stalled socket.
    LinuxNetMgr& linkWithWriteWait(double seconds) {
        LinuxNetMgr::Options o = options(server.appPort());
        o.writeWaitSeconds = seconds;
        LinuxNetMgr& link = makeLink(std::move(o));
        link.NetProcess();
        return link;
    }
    std::vector<Json::Value> badInput() {
        Json::Value bad;
        bad["event"] = "bad";
        return server.events(bad);
    }
    // A keep-alive pass on a thread of its own, given time to fill both sides' buffers once
    // it has taken the queue: a drop asked for before that would only skip the frames.
    std::thread stalledSendFrame(LinuxNetMgr& link, std::atomic<bool>& result) {
        std::thread writer([&link, &result] { result = link.SendFrame(); });
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        while (link.sendQueueSize() != 0 && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return writer;
    }
};

TEST_F(StalledServer, AFrameTakenInPartIsFinishedOnceTheServerReadsAgain) {
    LinuxNetMgr& link = linkWithWriteWait(20);
    ASSERT_EQ(link.GetConnectState(), 1);
    queueBigFrames(link, 20);

    std::atomic<bool> result{false};
    std::thread writer = stalledSendFrame(link, result);
    resumeReading();
    writer.join();
    EXPECT_TRUE(result);
    Json::Value m;
    m["event"] = "frame";
    auto last = server.waitFor(m, kWait, 0, 20);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["json"]["n"].asInt(), 19);
    EXPECT_TRUE(badInput().empty());
    EXPECT_EQ(link.GetConnectState(), 1);
}

TEST_F(StalledServer, AServerThatNeverReadsAgainLosesTheLinkButNeverGetsAPartialFrameFollowedByMore) {
    LinuxNetMgr& link = linkWithWriteWait(0.5);
    ASSERT_EQ(link.GetConnectState(), 1);
    auto conn = server.waitForConnection("app", kWait);
    ASSERT_TRUE(conn);
    queueBigFrames(link, 60);

    EXPECT_FALSE(link.SendFrame()) << "the write deadline passed";
    EXPECT_EQ(link.GetConnectState(), 2);
    EXPECT_EQ(link.sendQueueSize(), 0u);

    resumeReading();
    Json::Value closed;
    closed["event"] = "close";
    closed["conn"] = (*conn)["conn"];
    auto close = server.waitFor(closed, kWait);
    ASSERT_TRUE(close);
    EXPECT_TRUE(badInput().empty()) << "every byte the server read belongs to whole frames in order";
    auto frames = framesSeen();
    EXPECT_LT(frames.size(), 60u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i]["json"]["n"].asUInt(), i);
}

TEST_F(StalledServer, ADropAskedForEndsAStalledWriteAtOnce) {
    LinuxNetMgr& link = linkWithWriteWait(20);
    ASSERT_EQ(link.GetConnectState(), 1);
    queueBigFrames(link, 60);

    std::atomic<bool> result{true};
    std::thread writer = stalledSendFrame(link, result);
    const auto start = Clock::now();
    link.requestDisconnect();
    const double took = secondsSince(start);
    writer.join();
    EXPECT_LT(took, 3.0) << "the request waited for the stalled writer's whole time-out";
    EXPECT_FALSE(result);
    EXPECT_EQ(link.sendQueueSize(), 0u);
}

// The receive thread, the keep-alive and update threads, a core thread that drains while the
// link is up, peers pushing records, senders, and the server dropping the link three times.
TEST_F(LinkTest, UnderLoadEveryFrameIsHandedOnOnceAndInOrder) {
    LinuxNetMgr& link = makeLink(options(server.appPort(), true));
    ASSERT_TRUE(server.waitForConnection("app", kWait));

    std::atomic<bool> stop{false};
    std::thread core([&] {
        while (!stop) {
            if (link.GetConnectState() == 1) link.onFrameEvent();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    constexpr int kPushers = 2, kPushes = 2000;
    std::vector<std::thread> peers;
    for (int p = 0; p < kPushers; ++p) {
        peers.emplace_back([&, p] {
            for (int i = 1; i <= kPushes; ++i) {
                // The queue takes at most so many viewer records: a refused one is offered again.
                while (!link.pushNetworkRecData(FRAME_CMD_WEBRTC_SIGNAL, 0, 1000 + p, i, "{}", FrameOrigin::DataChannel))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    std::thread sender([&] {
        while (!stop) {
            link.sendFrame(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{}\n", 253, FRAME_DEST_SERVER, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    constexpr int kBatches = 4, kPerBatch = 50;
    int injected = 0;
    for (int batch = 0; batch < kBatches; ++batch) {
        for (int k = 0; k < kPerBatch; ++k) {
            Json::Value frame;
            frame["cmd"] = FRAME_CMD_WEBRTC_SIGNAL;
            frame["seq"] = injected + 1;
            frame["src"] = 555;
            frame["json"]["k"] = injected + 1;
            auto reply = server.inject(frame);
            ASSERT_TRUE(reply["ok"].asBool()) << reply.toStyledString();
            ++injected;
        }
        if (batch + 1 == kBatches) break;
        const size_t mark = server.eventCount();
        ASSERT_TRUE(server.closeConnections("app"));
        ASSERT_TRUE(server.waitForConnection("app", kWait, mark));
    }
    for (auto& peer : peers) peer.join();

    // Everything arrives; then the drain stops.
    auto counted = [&] {
        std::map<uint32_t, int> bySource;
        for (const auto& r : dispatched.records()) ++bySource[r.srcId];
        return bySource;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline &&
           (counted()[555] < injected || counted()[1000] < kPushes || counted()[1001] < kPushes))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    core.join();
    sender.join();

    std::map<uint32_t, std::vector<uint32_t>> seqs;
    for (const auto& r : dispatched.records()) seqs[r.srcId].push_back(r.seq);
    ASSERT_EQ(seqs[555].size(), size_t(injected));
    ASSERT_EQ(seqs[1000].size(), size_t(kPushes));
    ASSERT_EQ(seqs[1001].size(), size_t(kPushes));
    // The server's answers to the senders (from the server's id) are not counted here.
    for (uint32_t source : {555u, 1000u, 1001u})
        for (size_t i = 0; i < seqs[source].size(); ++i) ASSERT_EQ(seqs[source][i], i + 1) << "source " << source;
}

}  // namespace
}  // namespace linktest
