/*
 * Drives LinuxNetConnect, the second link to the cloud, from the test's own thread: a test hands
 * bytes to onSocketData, or connects to the test cloud server and calls Process, SendKeepaliveRpt
 * and NetProcess itself. What comes in shows up in the RecordingSession as statuses, audio pieces
 * and reports. What goes out is read back from the server's events, and log lines come through the
 * frame tap of the LinuxNetMgr that SetUp installs. The server lives as long as the suite, while
 * the links and the session are new for each test.
 */
#include "core/firmware/transport/LinuxNetConnect.h"

#include <gtest/gtest.h>

#include <ostream>

#include "core/foundation/JsonText.h"
#include "core/foundation/UserDefault.h"
#include "tests/core/firmware/transport/RecordingSession.h"
#include "tests/support/TestCloudServer.h"

namespace {

// A cloud link without threads, as the process's link, so CCLOG lines reach its tap. The
// server end is the test cloud service, one per suite; each test sees its own events.
class SecondLinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = new TestCloudServer();
        ASSERT_TRUE(s_server->start()) << s_server->error();
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(s_server, nullptr);
        // Events pile up over the suite; queries that start from here see only what came after
        // this point.
        since = s_server->eventCount();
        session.m_rsaKey = s_server->appPublicKeyPem();
        UserDefault::getInstance()->setIntegerForKey("RegisterserverPort", 1);
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.port = s_server->appPort();
        options.startThreads = false;
        LinuxNetMgr::install(std::make_unique<LinuxNetMgr>(options));
        // Command 0 marks the log lines. The tap holds this fixture's address, so the manager has
        // to go before the fixture does, which TearDown sees to.
        LinuxNetMgr::getInstance()->setFrameTap(
            [this](uint8_t cmd, uint8_t, const std::string& payload, int32_t, uint32_t) {
                std::lock_guard<std::mutex> guard(logMutex);
                if (cmd == 0) logLines.push_back(payload);
            });
        LinuxNetConnect::Options mine;
        mine.link = LinuxNetMgr::getInstance();
        mine.session = &session;
        link = std::make_unique<LinuxNetConnect>(mine);
    }
    void TearDown() override {
        // The second link was given the manager's pointer, so it is destroyed first.
        link.reset();
        LinuxNetMgr::Destory();
    }
    // Connected on this thread, which acts as the receive thread; the service has it.
    void connect() {
        // A failed ASSERT here leaves only this helper; the test that called it runs on.
        ASSERT_TRUE(link->Connect("127.0.0.1", s_server->appPort()));
        ASSERT_TRUE(s_server->waitForConnection("app", 10, since).has_value());
    }
    // The frames of this test that the service received (of one command, when given).
    std::vector<Json::Value> received(int cmd = -1) {
        Json::Value match(Json::objectValue);
        match["event"] = "frame";
        if (cmd >= 0) match["cmd"] = cmd;
        return s_server->events(match, since);
    }
    bool waitForReceived(int cmd, int count) {
        Json::Value match(Json::objectValue);
        match["event"] = "frame";
        match["cmd"] = cmd;
        return s_server->waitFor(match, 10, since, count).has_value();
    }
    bool logged(const std::string& text) {
        std::lock_guard<std::mutex> guard(logMutex);
        for (auto& line : logLines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    static TestCloudServer* s_server;
    size_t since = 0;
    RecordingSession session{""};
    std::unique_ptr<LinuxNetConnect> link;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

TestCloudServer* SecondLinkTest::s_server = nullptr;

std::string frame(uint8_t cmd, uint8_t type, const std::string& payload) { return serverFrame(cmd, type, payload); }

// The first payload byte decides the recorded status: 1 gives 1, while 2 and 3 both give 2. The
// nine bytes of the third frame stay buffered until the rest arrives, so it counts once, after the
// second call.
TEST_F(SecondLinkTest, SkipsHeartBeatSignsHandlesTwoFramesAndKeepsHalfAThird) {
    const std::string third = frame(FRAME_CMD_PLAYER_SOUND, 0, std::string("\x02", 1));
    // The literal is split because a and b are hex digits and would be read into the \x01 escape.
    std::string chunk = "\xFE\xFE" + frame(FRAME_CMD_PLAYER_SOUND, 0, std::string("\x01" "ab", 3)) +
                        frame(FRAME_CMD_PLAYER_SOUND, 0, std::string("\x03", 1)) + third.substr(0, 9);
    link->onSocketData(chunk);
    EXPECT_EQ(session.statuses, (std::vector<int>{1, 2}));
    link->onSocketData(third.substr(9));
    EXPECT_EQ(session.statuses, (std::vector<int>{1, 2, 2}));
}

// The first payload byte is not audio: the other 4999 bytes go out as 2048, 2048 and 903. With
// m_alarm set the same frame adds neither a piece nor a status.
TEST_F(SecondLinkTest, TalkBackGoesOutInPiecesOfAtMost2048UnlessArmed) {
    const std::string talk = frame(FRAME_CMD_PLAYER_SOUND, 0, "\x01" + std::string(4999, 'a'));
    link->onSocketData(talk);
    EXPECT_EQ(session.pieces, (std::vector<size_t>{2048, 2048, 903}));
    session.m_alarm = true;
    link->onSocketData(talk);
    EXPECT_EQ(session.pieces.size(), 3u);
    EXPECT_EQ(session.statuses.size(), 1u);
}

TEST_F(SecondLinkTest, AcceptsA4MiBBodyAndDropsALongerOneWithTheLogLine) {
    const uint32_t limit = LinuxNetConnect::kMaxBody;
    // A body of exactly the limit: its 18-byte head and the payload.
    link->onSocketData(frame(FRAME_CMD_PLAYER_SOUND, 0, "\x01" + std::string(limit - 19, 'a')));
    // The 18-byte head, the first payload byte and limit - 19 bytes of audio fill the body
    // exactly. The division rounds up: for 4194304 that is 4194285 bytes in 2048 pieces, the last
    // one 2029 long.
    EXPECT_EQ(session.pieces.size(), (limit - 19 + 2047) / 2048);
    EXPECT_FALSE(logged(LinuxNetConnect::kTooLongText));

    session.pieces.clear();
    std::string tooLong = frame(FRAME_CMD_PLAYER_SOUND, 0, "\x01" + std::string(limit - 18, 'a'));
    // The body is one byte over the limit. These 100 bytes are enough for the refusal, since the
    // length is judged before the whole body is there.
    link->onSocketData(tooLong.substr(0, 100));
    EXPECT_TRUE(logged(LinuxNetConnect::kTooLongText));
    link->onSocketData(tooLong.substr(100));  // not a frame start: dropped too
    EXPECT_TRUE(session.pieces.empty());
    // The link stays usable after the refusal: the status 2 can only come from this frame, as the
    // long ones carry 1.
    link->onSocketData(frame(FRAME_CMD_PLAYER_SOUND, 0, std::string("\x02", 1)));
    EXPECT_EQ(session.statuses.back(), 2);
}

struct DroppedCase {
    const char* name;
    std::string bytes;
};
void PrintTo(const DroppedCase& c, std::ostream* os) { *os << c.name; }

// Takes WithParamInterface and not TestWithParam, which would bring in a second testing::Test
// base.
class SecondLinkDrops : public SecondLinkTest, public ::testing::WithParamInterface<DroppedCase> {};

// Each is followed, in a new chunk, by a sound frame that must still be handled.
TEST_P(SecondLinkDrops, LosesNothingAfter) {
    link->onSocketData(GetParam().bytes);
    EXPECT_TRUE(session.statuses.empty());
    link->onSocketData(frame(FRAME_CMD_PLAYER_SOUND, 0, std::string("\x02", 1)));
    EXPECT_EQ(session.statuses, (std::vector<int>{2}));
}

std::string withBadCheckByte() {
    std::string bytes = frame(FRAME_CMD_PLAYER_SOUND, 0, std::string("\x01", 1));
    // The check byte is the last one, so the length still fits and only the check can fail.
    bytes.back() ^= 1;
    return bytes;
}

// An empty payload leaves just the 18-byte head; a body has to be longer than that to be handled.
std::string eighteenByteBody() {
    return wrapFrameBody(0xFD, HubFrame{1, 2, 3, FRAME_CMD_PLAYER_SOUND, 0, ""}.innerMessage());
}

std::string rsaMarked() {
    return wrapFrameBody(0xFF, HubFrame{1, 2, 3, FRAME_CMD_PLAYER_SOUND, 0, "\x01x"}.innerMessage());
}

// In BadStart a good FF FD follows the bad byte. It must go with the rest of the chunk: if it were
// kept, the next frame would be joined to it and lost. The last row is dropped for its type, 1 and
// not 0.
INSTANTIATE_TEST_SUITE_P(Received, SecondLinkDrops,
                         ::testing::Values(DroppedCase{"BadCheckByte", withBadCheckByte()},
                                           DroppedCase{"EighteenByteBody", eighteenByteBody()},
                                           DroppedCase{"RsaMarked", rsaMarked()},
                                           DroppedCase{"BadStart", std::string("\x01\xFF\xFD", 3)},
                                           DroppedCase{"AudioWithoutTalkBackType",
                                                       frame(FRAME_CMD_PLAYER_SOUND, 1, "\x01x")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecondLinkTest, RefusesEveryFrameButTheLoginUntilLoggedInAndStillCountsHeartBeats) {
    session.m_socketId.clear();  // no login is sent
    connect();
    EXPECT_FALSE(link->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, "media", 253, 0xFFFFFFFF));
    // 22 ticks of 0.5 s make 11 s: past the first heart beat at 10.5, before the second at 16. The
    // beat is counted although its frame is refused, so the service sees nothing.
    for (int tick = 0; tick < 22; ++tick) {
        link->Process(0.5);
        link->SendKeepaliveRpt();
    }
    EXPECT_EQ(link->heartBeatCount(), 1);
    EXPECT_TRUE(received().empty());
}

TEST_F(SecondLinkTest, AnEmptyRsaBodyGivesNoFrameAndWritesNothing) {
    // No cipher text can be made with this key, and sendFrame must then answer false and not write
    // a frame without a body.
    session.m_rsaKey = "not a key";
    connect();
    link->onSocketData(frame(FRAME_CMD_CREATE_CAMERA_CHANNEL, FRAME_CMD_RES, "{\"status\":1}"));
    ASSERT_TRUE(link->IsLoginSuccess());
    EXPECT_FALSE(link->sendFrame(FRAME_CMD_CREATE_CAMERA_CHANNEL, 0, "{}", 255, 0xFFFFFFFF));
    // Mark 253 needs no key. This frame is sent last, so once the service has it, an earlier one
    // would be in the list as well.
    EXPECT_TRUE(link->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, "media", 253, 0xFFFFFFFF));
    ASSERT_TRUE(waitForReceived(FRAME_CMD_PLAYER_CAMERA_DATA, 1));
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0]["payload"].asString(), "media");
}

struct LoginAnswer {
    const char* name;
    std::string payload;
    bool accepted;
};
void PrintTo(const LoginAnswer& c, std::ostream* os) { *os << c.name; }

class SecondLinkLoginAnswers : public SecondLinkTest, public ::testing::WithParamInterface<LoginAnswer> {};

TEST_P(SecondLinkLoginAnswers, OnlyStatusOneLogsIn) {
    connect();
    link->onSocketData(frame(FRAME_CMD_CREATE_CAMERA_CHANNEL, FRAME_CMD_RES, GetParam().payload));
    EXPECT_EQ(link->IsLoginSuccess(), GetParam().accepted);
    EXPECT_EQ(link->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, 0, "m", 253, 0xFFFFFFFF), GetParam().accepted);
}

// OutOfRange is 2^32 + 1, which would become 1 if it were cut to 32 bits, and Text is a string
// that a lenient conversion would turn into 1. Both must leave the link logged out.
INSTANTIATE_TEST_SUITE_P(Login, SecondLinkLoginAnswers,
                         ::testing::Values(LoginAnswer{"One", "{\"status\":1}", true},
                                           LoginAnswer{"Zero", "{\"status\":0}", false},
                                           LoginAnswer{"Text", "{\"status\":\"1\"}", false},
                                           LoginAnswer{"OutOfRange", "{\"status\":4294967297}", false},
                                           LoginAnswer{"Missing", "{}", false},
                                           LoginAnswer{"NotJson", "status 1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The clock seam: Process and the keep-alive pass driven by hand in 0.5 s ticks.
TEST_F(SecondLinkTest, SilentServerGetsHeartBeatsAtTheirTimesAndTheReadTimeOutComesFirst) {
    connect();
    link->onSocketData(frame(FRAME_CMD_CREATE_CAMERA_CHANNEL, FRAME_CMD_RES, "{\"status\":1}"));
    std::vector<double> beats;
    double droppedAt = 0;
    for (int tick = 1; tick <= 80 && droppedAt == 0; ++tick) {
        const int before = link->heartBeatCount();
        link->Process(0.5);
        if (link->GetConnectState() == 2) droppedAt = tick * 0.5;
        link->SendKeepaliveRpt();
        if (link->heartBeatCount() > before) beats.push_back(tick * 0.5);
    }
    // The first beat falls on tick 21 and the later ones 11 ticks, or 5.5 s, apart. A fifth would
    // be due at 32.5, but the drop comes at 31, and without a report. Multiples of 0.5 are exact
    // in a double, so the times can be compared directly.
    EXPECT_EQ(beats, (std::vector<double>{10.5, 16, 21.5, 27}));
    EXPECT_EQ(droppedAt, 31);
    EXPECT_TRUE(session.reports.empty());
    ASSERT_TRUE(waitForReceived(FRAME_CMD_HEART_BEAT, 4));
    EXPECT_EQ(received(FRAME_CMD_HEART_BEAT).size(), 4u);
    EXPECT_EQ(received(FRAME_CMD_HEART_BEAT)[0]["payload"].asString(), "{}");
}

TEST_F(SecondLinkTest, FiveUnansweredHeartBeatsReportAndDisconnect) {
    // Moves the read time-out away; otherwise the link would drop at 31, before the fifth beat at
    // 32.5.
    LinuxNetMgr::getInstance()->setSocketTimeout(100);
    connect();
    double reportedAt = 0;
    for (int tick = 1; tick <= 100 && reportedAt == 0; ++tick) {
        link->Process(0.5);
        link->SendKeepaliveRpt();
        if (!session.reports.empty()) reportedAt = tick * 0.5;
    }
    // The beats at 10.5, 16, 21.5, 27 and 32.5 go unanswered, and the tick after the fifth
    // reports.
    EXPECT_EQ(reportedAt, 33);
    EXPECT_EQ(link->GetConnectState(), 2);
    const MYJson::Value report = jsonFromString(session.reports.at(0));
    EXPECT_EQ(report["error_type"].asString(), "sub thread heartBeat timeout");
    EXPECT_EQ(report["addr_id"].asUInt(), 77u);
    EXPECT_EQ(report["info"]["camera_id"].asUInt(), 5u);
    EXPECT_EQ(report["info"]["SerialNumber"].asString(), "SN-9");
}

TEST_F(SecondLinkTest, DataFromTheServerResetsTheHeartBeatCount) {
    connect();
    for (int tick = 0; tick < 22; ++tick) {
        link->Process(0.5);
        link->SendKeepaliveRpt();
    }
    ASSERT_EQ(link->heartBeatCount(), 1);
    Json::Value sign(Json::objectValue);
    // A single heart-beat sign, sent over the real socket and read by NetProcess, is enough to
    // bring the count back to 0.
    sign["raw_hex"] = "fe";
    ASSERT_TRUE(s_server->inject(sign)["ok"].asBool());
    EXPECT_TRUE(link->NetProcess());
    EXPECT_EQ(link->heartBeatCount(), 0);
}

}  // namespace
