#include <gtest/gtest.h>

#include "core/firmware/transport/LinuxNetConnect.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/UserDefault.h"
#include "tests/core/firmware/transport/SecondLinkServer.h"

namespace {

// The link with its own threads, against the stand-in, behind a cloud link without threads.
class SecondLinkThreads : public ::testing::Test {
protected:
    void SetUp() override { UserDefault::getInstance()->setIntegerForKey("RegisterserverPort", 1); }
    void TearDown() override { link.reset(); }

    void make(uint32_t firstSequence = 1, double writeWait = 10) {
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.port = server.port();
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
        return server.waitFor([&] { return link->IsLoginSuccess(); });
    }

    SecondLinkServer server;
    RecordingSession session{server.publicKey()};
    std::unique_ptr<LinuxNetMgr> cloud;
    std::unique_ptr<LinuxNetConnect> link;
};

TEST_F(SecondLinkThreads, LogsInWithAnRsaBodyThenLetsMediaThrough) {
    server.setLoginStatus(-1);  // no answer yet
    make();
    link->start();
    ASSERT_TRUE(server.waitFor([&] { return server.framesOf(FRAME_CMD_CREATE_CAMERA_CHANNEL).size() == 1; }));
    const auto login = server.framesOf(FRAME_CMD_CREATE_CAMERA_CHANNEL)[0];
    EXPECT_EQ(login.mark, 0xFF);
    EXPECT_EQ(login.bodyBytes % 128, 0u);
    EXPECT_EQ(login.frame.seq, 1u);
    EXPECT_EQ(login.frame.srcId, 77u);
    EXPECT_EQ(login.frame.dstId, 0xFFFFFFFFu);
    const MYJson::Value body = jsonFromString(std::string(login.frame.payload.c_str()));  // RSA keeps its fill
    EXPECT_EQ(body["userId"].asInt64(), 42);
    EXPECT_EQ(body["token"].asString(), "30313233343536373839616263646566");
    EXPECT_EQ(body["socketId"].asString(), "sock-3");
    EXPECT_EQ(body["socketType"].asInt(), 2);
    EXPECT_EQ(body["socket_version"].asInt(), 2);
    EXPECT_FALSE(link->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, "early", 253, 9));

    // Status 0: refused, and the login goes again on the next pass; status 1 logs in.
    server.setLoginStatus(0);
    server.sendRaw(SecondLinkServer::plainFrame(FRAME_CMD_CREATE_CAMERA_CHANNEL, FRAME_CMD_RES, "{\"status\":0}"));
    ASSERT_TRUE(server.waitFor([&] { return server.framesOf(FRAME_CMD_CREATE_CAMERA_CHANNEL).size() >= 2; }));
    EXPECT_FALSE(link->IsLoginSuccess());
    server.setLoginStatus(1);
    ASSERT_TRUE(loggedIn());
    EXPECT_TRUE(link->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, "media", 253, 9));
    ASSERT_TRUE(server.waitFor([&] { return server.framesOf(FRAME_CMD_PLAYER_CAMERA_DATA).size() == 1; }));
    EXPECT_EQ(server.framesOf(FRAME_CMD_PLAYER_CAMERA_DATA)[0].frame.payload, "media");
    EXPECT_EQ(server.framesOf(FRAME_CMD_PLAYER_CAMERA_DATA)[0].mark, 0xFD);
}

TEST_F(SecondLinkThreads, SequenceWrapsFromOneHundredMillionToOne) {
    make(FrameSequence::kFrameSeqWrap);
    link->start();
    ASSERT_TRUE(loggedIn());
    ASSERT_TRUE(link->sendFrame(FRAME_CMD_STORAGE_PLAYBACK_DATA, 0, "x", 253, 9));
    ASSERT_TRUE(server.waitFor([&] { return server.framesOf(FRAME_CMD_STORAGE_PLAYBACK_DATA).size() == 1; }));
    EXPECT_EQ(server.framesOf(FRAME_CMD_CREATE_CAMERA_CHANNEL)[0].frame.seq, FrameSequence::kFrameSeqWrap);
    EXPECT_EQ(server.framesOf(FRAME_CMD_STORAGE_PLAYBACK_DATA)[0].frame.seq, 1u);
}

TEST_F(SecondLinkThreads, NeverConnectsToTheRegistrationPort) {
    UserDefault::getInstance()->setIntegerForKey("RegisterserverPort", static_cast<int32_t>(server.port()));
    make();
    link->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(server.accepts(), 0);
    EXPECT_FALSE(link->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, "m", 253, 9));
}

TEST_F(SecondLinkThreads, StopReconnectsAboutOneSecondLater) {
    make();
    link->start();
    ASSERT_TRUE(loggedIn());
    ASSERT_EQ(server.accepts(), 1);
    const auto stopped = std::chrono::steady_clock::now();
    link->stop();
    EXPECT_FALSE(link->IsLoginSuccess());
    ASSERT_TRUE(server.waitFor([&] { return server.accepts() == 2 && link->IsLoginSuccess(); }, 6));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    EXPECT_GT(took, 0.5);
    EXPECT_LT(took, 5.0);
}

TEST_F(SecondLinkThreads, AServerThatStopsReadingGetsOnlyWholeFrames) {
    make(1, 0.5);
    link->start();
    ASSERT_TRUE(loggedIn());
    server.setReading(false);
    const std::string payload(60000, 'v');
    int sent = 0;
    const auto began = std::chrono::steady_clock::now();
    while (link->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, payload, 253, 9)) ++sent;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LT(took, 5.0);
    EXPECT_NE(link->GetConnectState(), 1);
    EXPECT_FALSE(link->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, payload, 253, 9));
    server.setReading(true);
    // Every frame reported written arrives whole and in order; only the failed one may be cut.
    ASSERT_TRUE(server.waitFor([&] { return server.framesOf(FRAME_CMD_PLAYER_CAMERA_DATA).size() >= size_t(sent); }));
    const auto media = server.framesOf(FRAME_CMD_PLAYER_CAMERA_DATA);
    for (const auto& one : media) EXPECT_EQ(one.frame.payload, payload);
    EXPECT_LE(media.size(), size_t(sent) + 1);
}

TEST_F(SecondLinkThreads, TalkBackAndLoginAnswerArriveSplitAnywhere) {
    make();
    link->start();
    ASSERT_TRUE(loggedIn());
    const std::string talk = SecondLinkServer::plainFrame(FRAME_CMD_PLAYER_SOUND, 0, "\x01" + std::string(4999, 'a'));
    const std::string both = "\xFE" + talk + talk;
    for (size_t at = 0; at < both.size(); at += 1234) {
        server.sendRaw(both.substr(at, 1234));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(server.waitFor([&] {
        std::lock_guard<std::mutex> guard(session.m_mutex);
        return session.pieces.size() == 6;
    }));
    std::lock_guard<std::mutex> guard(session.m_mutex);
    EXPECT_EQ(session.pieces, (std::vector<size_t>{2048, 2048, 903, 2048, 2048, 903}));
}

TEST_F(SecondLinkThreads, DestroyedWhileReadingOrConnecting) {
    make();
    link->start();
    ASSERT_TRUE(loggedIn());
    link.reset();  // in a 3 s read: must not wait it out
    const auto began = std::chrono::steady_clock::now();
    make();
    link->start();
    link.reset();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 2.5);
}

// The cloud link hands media frames to the slot and forwards start and stop.
TEST_F(SecondLinkThreads, TheCloudLinksSlotReachesIt) {
    make();
    cloud->setVideoLink(std::move(link));
    cloud->openVideoConnect();
    ASSERT_TRUE(server.waitFor([&] { return server.accepts() == 1; }));
    auto* second = static_cast<LinuxNetConnect*>(cloud->videoLink().get());
    ASSERT_TRUE(server.waitFor([&] { return second->IsLoginSuccess(); }));
    EXPECT_TRUE(cloud->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, "via cloud", 253, 9, false));
    int seq = 0;
    EXPECT_TRUE(cloud->sendFrame2(FRAME_CMD_PLAYER_CAMERA_DATA, 0, "via cloud 2", &seq, 253, 9));
    ASSERT_TRUE(server.waitFor([&] { return server.framesOf(FRAME_CMD_PLAYER_CAMERA_DATA).size() == 2; }));
    cloud->stopVideoConnect();
    EXPECT_FALSE(second->IsLoginSuccess());
    cloud.reset();  // destroys the second link first
}

}  // namespace
