/*
 * Drives LinuxNetConnect with its own threads against a test cloud service, to check login,
 * sequence numbers, reconnecting, blocked writes and split input. The fixture's make() builds a
 * threadless LinuxNetMgr and the link that points to it; nothing connects until start(), or
 * openVideoConnect() once the link sits in the cloud link's slot. The service logs connections and
 * frames as JSON events, and tests wait for matching ones instead of looking into the link. Media
 * is refused until the login has been answered, so tests that send it wait for that first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/HubFrame.h"
#include "core/firmware/transport/LinuxNetConnect.h"
#include "core/foundation/UserDefault.h"
#include "tests/core/firmware/transport/RecordingSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestCloudServer.h"

namespace {

// The link with its own threads, against the test cloud service's second-link role (its own
// codec, so it checks the link rather than agreeing with it), behind a cloud link without
// threads.
class SecondLinkThreads : public ::testing::Test {
protected:
    void SetUp() override {
        // The service has to run before its key can be read, and its port before make() asks for
        // it.
        ASSERT_TRUE(server.start()) << server.error();
        session.m_rsaKey = server.appPublicKeyPem();
        // The link refuses to connect to the port stored here. UserDefault is shared by the tests,
        // and one of them stores the service's own port, so a harmless value is set each time.
        UserDefault::getInstance()->setIntegerForKey("RegisterserverPort", 1);
    }
    // Ends the link while the cloud link, session and server it works with still exist. After a
    // test has moved or reset the link, this does nothing.
    void TearDown() override { link.reset(); }

    // `cloud` is replaced before `link`, and a link keeps a raw pointer to its cloud link, so an
    // earlier link must be reset before a second call.
    void make(uint32_t firstSequence = 1, double writeWait = 10) {
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.port = server.appPort();
        options.startThreads = false;
        cloud = std::make_unique<LinuxNetMgr>(options);
        LinuxNetConnect::Options mine;
        mine.link = cloud.get();
        mine.session = &session;
        mine.firstSequence = firstSequence;
        mine.writeWaitSeconds = writeWait;
        link = std::make_unique<LinuxNetConnect>(mine);
        link->init();
    }
    bool loggedIn() {
        return eventually([&] { return link->IsLoginSuccess(); }, 10);
    }
    // The second link's frame events of one command.
    static Json::Value frameOf(int cmd) {
        Json::Value match(Json::objectValue);
        match["event"] = "frame";
        match["role"] = "second";
        match["cmd"] = cmd;
        return match;
    }
    std::vector<Json::Value> framesOf(int cmd) { return server.events(frameOf(cmd)); }
    bool waitForFrames(int cmd, int count) { return server.waitFor(frameOf(cmd), 10, 0, count).has_value(); }
    // Counts connections since the server started, so a reconnect shows as 2.
    size_t accepts() {
        Json::Value match(Json::objectValue);
        match["event"] = "connect";
        return server.events(match).size();
    }
    // The service sends bytes or a frame on the second link.
    bool inject(Json::Value frame) {
        // `frame` is a copy, so the caller's object does not get the role added.
        frame["role"] = "second";
        return server.inject(frame)["ok"].asBool();
    }

    TestCloudServer server;
    RecordingSession session{""};
    std::unique_ptr<LinuxNetMgr> cloud;
    std::unique_ptr<LinuxNetConnect> link;
};

TEST_F(SecondLinkThreads, LogsInWithAnRsaBodyThenLetsMediaThrough) {
    Json::Value noAnswer(Json::objectValue);
    // Holding back the answer keeps the link in the state before login, where the first login
    // frame can be examined and media must be refused.
    noAnswer["reply"] = false;
    ASSERT_TRUE(server.setOverride(FRAME_CMD_CREATE_CAMERA_CHANNEL, noAnswer));
    make();
    link->start();
    ASSERT_TRUE(waitForFrames(FRAME_CMD_CREATE_CAMERA_CHANNEL, 1));
    const Json::Value login = framesOf(FRAME_CMD_CREATE_CAMERA_CHANNEL)[0];
    EXPECT_EQ(login["mark"].asInt(), 0xFF);
    // RSA output comes in whole blocks, here of 128 bytes, so an encrypted body's length is a
    // multiple of that.
    EXPECT_EQ(login["body_len"].asUInt() % 128, 0u);
    EXPECT_EQ(login["seq"].asUInt(), 1u);
    EXPECT_EQ(login["src"].asUInt(), 77u);
    EXPECT_EQ(login["dst"].asUInt(), 0xFFFFFFFFu);
    EXPECT_TRUE(login["logged_in"].asBool());  // the service's checks of the body
    const Json::Value& body = login["json"];
    EXPECT_EQ(body["userId"].asInt64(), 42);
    EXPECT_EQ(body["token"].asString(), "30313233343536373839616263646566");
    EXPECT_EQ(body["socketId"].asString(), "sock-3");
    EXPECT_EQ(body["socketType"].asInt(), 2);
    EXPECT_EQ(body["socket_version"].asInt(), 2);
    EXPECT_FALSE(link->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, "early", 253, 9));

    // Status 0: refused, and the login goes again on the next pass; status 1 logs in.
    Json::Value refuse(Json::objectValue);
    refuse["status"] = 0;
    // Set before the refusal is injected, because the next login may follow at once and must meet
    // a refusal as well, not silence.
    ASSERT_TRUE(server.setOverride(FRAME_CMD_CREATE_CAMERA_CHANNEL, refuse));
    Json::Value answer(Json::objectValue);
    answer["cmd"] = FRAME_CMD_CREATE_CAMERA_CHANNEL;
    answer["type"] = FRAME_CMD_RES;
    answer["json"] = refuse;
    ASSERT_TRUE(inject(answer));
    ASSERT_TRUE(waitForFrames(FRAME_CMD_CREATE_CAMERA_CHANNEL, 2));
    EXPECT_FALSE(link->IsLoginSuccess());
    ASSERT_TRUE(server.clearOverrides());
    ASSERT_TRUE(loggedIn());
    EXPECT_TRUE(link->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, "media", 253, 9));
    ASSERT_TRUE(waitForFrames(FRAME_CMD_PLAYER_CAMERA_DATA, 1));
    const Json::Value media = framesOf(FRAME_CMD_PLAYER_CAMERA_DATA)[0];
    EXPECT_EQ(media["payload_head_hex"].asString(), TestCloudServer::bytesToHex("media"));
    // 0xFD is the 253 given to sendFrame(), while the login frame was marked 0xFF.
    EXPECT_EQ(media["mark"].asInt(), 0xFD);
    EXPECT_TRUE(media["logged_in"].asBool());
}

TEST_F(SecondLinkThreads, SequenceWrapsFromOneHundredMillionToOne) {
    // The login uses the wrap value itself as its number; the next frame must then carry 1, not 0
    // or the value plus one.
    make(FrameSequence::kFrameSeqWrap);
    link->start();
    ASSERT_TRUE(loggedIn());
    ASSERT_TRUE(link->sendFrame(FRAME_CMD_STORAGE_PLAYBACK_DATA, 0, "x", 253, 9));
    ASSERT_TRUE(waitForFrames(FRAME_CMD_STORAGE_PLAYBACK_DATA, 1));
    EXPECT_EQ(framesOf(FRAME_CMD_CREATE_CAMERA_CHANNEL)[0]["seq"].asUInt(), FrameSequence::kFrameSeqWrap);
    EXPECT_EQ(framesOf(FRAME_CMD_STORAGE_PLAYBACK_DATA)[0]["seq"].asUInt(), 1u);
}

TEST_F(SecondLinkThreads, NeverConnectsToTheRegistrationPort) {
    UserDefault::getInstance()->setIntegerForKey("RegisterserverPort", static_cast<int32_t>(server.appPort()));
    make();
    link->start();
    // There is no event for a connection that never comes, so a fixed time has to pass; it is
    // longer than the reconnect pause of about a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(accepts(), 0u);
    EXPECT_FALSE(link->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, "m", 253, 9));
}

TEST_F(SecondLinkThreads, StopReconnectsAboutOneSecondLater) {
    make();
    link->start();
    ASSERT_TRUE(loggedIn());
    ASSERT_EQ(accepts(), 1u);
    const auto stopped = std::chrono::steady_clock::now();
    // stop() drops the connection and the login but does not end the link for good: its threads
    // connect and log in again by themselves.
    link->stop();
    EXPECT_FALSE(link->IsLoginSuccess());
    ASSERT_TRUE(eventually([&] { return accepts() == 2 && link->IsLoginSuccess(); }, 6));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    // The lower bound shows that there is a pause before reconnecting; the upper one is loose to
    // allow for slow machines.
    EXPECT_GT(took, 0.5);
    EXPECT_LT(took, 5.0);
}

TEST_F(SecondLinkThreads, AServerThatStopsReadingGetsOnlyWholeFrames) {
    // A write that makes no headway may wait 0.5 s instead of 10, which keeps the blocked send
    // below within the 5 s limit.
    make(1, 0.5);
    link->start();
    ASSERT_TRUE(loggedIn());
    Json::Value reading(Json::objectValue);
    // With the service not reading, the socket buffers fill up until a send can no longer
    // complete, which ends the loop below.
    reading["pause_read"] = true;
    ASSERT_TRUE(server.setBehaviour("second", reading));
    const std::string payload(60000, 'v');
    int sent = 0;
    const auto began = std::chrono::steady_clock::now();
    while (link->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, payload, 253, 9)) ++sent;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LT(took, 5.0);
    // A failed write takes the link out of state 1, so the next send is refused instead of
    // following a partly written frame.
    EXPECT_NE(link->GetConnectState(), 1);
    EXPECT_FALSE(link->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, payload, 253, 9));
    // Lets the service read what was still buffered, up to the close.
    reading["pause_read"] = false;
    ASSERT_TRUE(server.setBehaviour("second", reading));
    // Every frame reported written arrives whole (the service checks each check byte) and in
    // order; only the failed one may be cut, and it stays unread at the close.
    Json::Value closed(Json::objectValue);
    closed["event"] = "close";
    ASSERT_TRUE(server.waitFor(closed, 10).has_value());
    const auto media = framesOf(FRAME_CMD_PLAYER_CAMERA_DATA);
    EXPECT_GE(media.size(), size_t(sent));
    // The frame reported as failed may still have arrived whole: with sent at 40, either 40 or 41
    // frames are right.
    EXPECT_LE(media.size(), size_t(sent) + 1);
    for (size_t i = 0; i < media.size(); ++i) {
        EXPECT_EQ(media[i]["plen"].asUInt(), payload.size());
        EXPECT_EQ(media[i]["payload_head_hex"].asString(), TestCloudServer::bytesToHex(payload.substr(0, 32)));
        if (i > 0) {
            EXPECT_EQ(media[i]["seq"].asUInt(), media[i - 1]["seq"].asUInt() + 1);
        }
    }
    Json::Value bad(Json::objectValue);
    bad["event"] = "bad";
    EXPECT_TRUE(server.events(bad).empty());
}

TEST_F(SecondLinkThreads, TalkBackAndLoginAnswerArriveSplitAnywhere) {
    make();
    link->start();
    ASSERT_TRUE(loggedIn());
    // A 5000-byte body: a leading 0x01 and 4999 bytes of sound. The session gets only the sound,
    // in pieces of 2048, 2048 and 903, which add up to 4999.
    const HubFrame frame{7, 0xFFFFFFFF, 1, FRAME_CMD_PLAYER_SOUND, 0, "\x01" + std::string(4999, 'a')};
    const std::string talk = frame.encode(253, {});
    // One stray byte goes ahead of two frames back to back, so the link must find the first
    // frame's start and then the border between the two.
    const std::string both = "\xFE" + talk + talk;
    Json::Value raw(Json::objectValue);
    raw["raw_hex"] = TestCloudServer::bytesToHex(both);
    // Cuts at 1234, 2468 and so on fall without regard to where a frame or a piece begins.
    for (size_t at = 1234; at < both.size(); at += 1234) raw["split"].append(static_cast<Json::UInt>(at));
    raw["split_delay"] = 0.005;
    ASSERT_TRUE(inject(raw));
    ASSERT_TRUE(eventually([&] {
        // The link's thread fills `pieces`, so it is read under the session's lock.
        std::lock_guard<std::mutex> guard(session.m_mutex);
        return session.pieces.size() == 6;
    }, 10));
    std::lock_guard<std::mutex> guard(session.m_mutex);
    EXPECT_EQ(session.pieces, (std::vector<size_t>{2048, 2048, 903, 2048, 2048, 903}));
}

TEST_F(SecondLinkThreads, DestroyedWhileReadingOrConnecting) {
    make();
    link->start();
    ASSERT_TRUE(loggedIn());
    link.reset();  // in a 3 s read: must not wait it out
    const auto began = std::chrono::steady_clock::now();
    // The old link is already gone, so make() may replace the cloud link here.
    make();
    link->start();
    // Follows start() immediately, so the link may still be connecting when it is destroyed.
    link.reset();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 2.5);
}

// The cloud link hands media frames to the slot and forwards start and stop.
TEST_F(SecondLinkThreads, TheCloudLinksSlotReachesIt) {
    make();
    // Ownership passes to the cloud link and the fixture's `link` becomes null; `second` below is
    // a plain pointer, valid until cloud.reset().
    cloud->setVideoLink(std::move(link));
    cloud->openVideoConnect();
    auto* second = static_cast<LinuxNetConnect*>(cloud->videoLink().get());
    ASSERT_TRUE(eventually([&] { return second->IsLoginSuccess(); }, 10));
    EXPECT_EQ(accepts(), 1u);
    EXPECT_TRUE(cloud->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, "via cloud", 253, 9, false));
    int seq = 0;
    // Both ways of sending through the cloud link must end up on the second connection; frameOf()
    // matches only that role.
    EXPECT_TRUE(cloud->sendFrame2(FRAME_CMD_PLAYER_CAMERA_DATA, 0, "via cloud 2", &seq, 253, 9));
    ASSERT_TRUE(waitForFrames(FRAME_CMD_PLAYER_CAMERA_DATA, 2));
    cloud->stopVideoConnect();
    EXPECT_FALSE(second->IsLoginSuccess());
    cloud.reset();  // destroys the second link first
}

}  // namespace
