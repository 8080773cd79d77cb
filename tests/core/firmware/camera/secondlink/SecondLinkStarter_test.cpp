// The firmware starter as a camera on the test cloud service: it signs in, its second link
// connects and logs in, the camera buffer's video goes out on that link numbered from 1, the
// heart-beat flows, a link the service drops comes back, and unanswered heart-beats are
// reported to the web API before the link is dropped.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/cloudlink/FrameCommands.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCloudServer.h"

namespace {

Json::Value secondFrame(int cmd) {
    Json::Value match(Json::objectValue);
    match["event"] = "frame";
    match["role"] = "second";
    match["cmd"] = cmd;
    return match;
}

Json::Value onConnection(Json::Value match, int conn) {
    match["conn"] = conn;
    return match;
}

class SecondLinkStarter : public ::testing::Test {
protected:
    // The service (its second-link role behaving as told), then the starter signed in with
    // these keep-alive settings (the login reply's, in ms); the second link's login frame.
    Json::Value start(int heartBeatMs, int answerMs, int tries, const Json::Value& second = Json::objectValue) {
        std::string err;
        EXPECT_EQ(streamtest::makeH264AacSample(scratch.path().string(), 2, 25, &err), 0) << err;
        EXPECT_TRUE(server.start()) << server.error();
        if (!second.empty()) {
            EXPECT_TRUE(server.setBehaviour("second", second));
        }
        Json::Value keepAlive(Json::objectValue);
        keepAlive["configInfo"]["heartBeatTimeoutV2"] = heartBeatMs;
        keepAlive["configInfo"]["socketTimeoutV2"] = 30000;
        keepAlive["configInfo"]["heartBeatResTimeoutV2"] = answerMs;
        keepAlive["configInfo"]["heartBeatTryCountV2"] = tries;
        Json::Value members(Json::objectValue);
        members["members"] = keepAlive;
        EXPECT_TRUE(server.setOverride(FRAME_CMD_USER_LOGIN, members));
        const std::string login = (scratch.path() / "login").string();
        std::ofstream(login) << "owner@example.test\nhunter2-test\n481516\n";
        starter = std::make_unique<FixtureServer>(std::vector<std::string>{
            std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--cloud",
            std::to_string(server.registerPort()), "--cloud-login", login, "--dir",
            (scratch.path() / "camera").string(), "--media", (scratch.path() / "in.h264").string()});
        EXPECT_EQ(starter->ready(), "cloud=on");
        return server.waitFor(secondFrame(FRAME_CMD_CREATE_CAMERA_CHANNEL), 60).value_or(Json::Value());
    }

    ScratchDir scratch;
    TestCloudServer server;
    std::unique_ptr<FixtureServer> starter;  // stopped before the service
};

TEST_F(SecondLinkStarter, SendsTheCameraBufferOnItsSecondLinkAndReconnectsWhenDropped) {
    // Heart-beats every 2 s instead of 10, so one comes within the test.
    const Json::Value channel = start(2000, 5000, 4);
    // The login: RSA, the first frame of the link, accepted by the service's checks.
    ASSERT_TRUE(channel.isObject());
    EXPECT_EQ(channel["mark"].asInt(), 0xFF);
    EXPECT_EQ(channel["seq"].asInt(), 1);
    EXPECT_TRUE(channel["logged_in"].asBool());
    const int conn = channel["conn"].asInt();

    // Media: the stream header, then a key frame, then the rest; the link's frames are
    // numbered 1, 2, 3... whatever they carry.
    ASSERT_TRUE(server.waitFor(onConnection(secondFrame(FRAME_CMD_PLAYER_CAMERA_DATA), conn), 30, 0, 20).has_value());
    const auto heartBeat = server.waitFor(onConnection(secondFrame(FRAME_CMD_HEART_BEAT), conn), 30);
    ASSERT_TRUE(heartBeat.has_value());
    EXPECT_EQ((*heartBeat)["answer"].asString(), "sign");
    Json::Value onLink(Json::objectValue);
    onLink["event"] = "frame";
    onLink["conn"] = conn;
    const std::vector<Json::Value> frames = server.events(onLink);
    std::vector<std::string> kinds;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i]["seq"].asUInt(), i + 1) << "frame " << i;
        EXPECT_TRUE(frames[i]["logged_in"].asBool() || i == 0);
        if (frames[i]["cmd"].asInt() == FRAME_CMD_PLAYER_CAMERA_DATA)
            kinds.push_back(frames[i]["payload_head_hex"].asString().substr(0, 2));
    }
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[0], "01");  // the header block
    EXPECT_EQ(kinds[1], "02");  // the first key frame
    EXPECT_EQ(kinds[2], "03");

    // The service drops the link: the camera connects again, logs in and sends on.
    const size_t since = server.eventCount();
    ASSERT_TRUE(server.closeConnections("second"));
    const auto again = server.waitFor(secondFrame(FRAME_CMD_CREATE_CAMERA_CHANNEL), 30, since);
    ASSERT_TRUE(again.has_value());
    EXPECT_NE((*again)["conn"].asInt(), conn);
    EXPECT_TRUE((*again)["logged_in"].asBool());
    EXPECT_TRUE(server.waitFor(onConnection(secondFrame(FRAME_CMD_PLAYER_CAMERA_DATA), (*again)["conn"].asInt()), 30,
                               since, 3)
                    .has_value());
}

TEST_F(SecondLinkStarter, UnansweredHeartBeatsAreReportedToTheWebApiAndDropTheLink) {
    // Short settings: a heart-beat after 1 s, then one a second, two allowed unanswered;
    // the service answers none on the second link.
    Json::Value silent(Json::objectValue);
    silent["heartbeat"] = "none";
    const Json::Value channel = start(1000, 1000, 2, silent);
    ASSERT_TRUE(channel.isObject());
    const int conn = channel["conn"].asInt();
    const auto report = server.waitForErrorReport("sub thread heartBeat timeout", 30);
    ASSERT_TRUE(report.has_value());
    EXPECT_GT((*report)["addr_id"].asUInt(), 0u);
    EXPECT_EQ((*report)["info"]["camera_id"].asUInt(), 5001u);
    EXPECT_TRUE((*report)["info"].isMember("SerialNumber"));
    // Three heart-beats went out unanswered on that link, then the camera dropped it.
    EXPECT_EQ(server.events(onConnection(secondFrame(FRAME_CMD_HEART_BEAT), conn)).size(), 3u);
    Json::Value closed(Json::objectValue);
    closed["event"] = "close";
    closed["conn"] = conn;
    closed["by"] = "peer";
    EXPECT_TRUE(server.waitFor(closed, 10).has_value());
}

// Every refusal ends the program before any READY line: the flags go together, need a
// folder, and the login file must hold its three lines.
TEST(SecondLinkStarterProgram, RefusesACloudSignInWithoutItsLoginOrFolder) {
    ScratchDir scratch;
    const std::string program = std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter";
    const std::string dir = (scratch.path() / "camera").string();
    const std::string shortLogin = (scratch.path() / "short").string();
    std::ofstream(shortLogin) << "owner@example.test\nhunter2-test\n";
    const std::string port = std::to_string(closedLoopbackPort());
    EXPECT_THROW(FixtureServer({program, "--cloud", port, "--dir", dir}), std::runtime_error);
    EXPECT_THROW(FixtureServer({program, "--cloud-login", shortLogin, "--dir", dir}), std::runtime_error);
    EXPECT_THROW(FixtureServer({program, "--cloud", port, "--cloud-login", shortLogin}), std::runtime_error);
    EXPECT_THROW(FixtureServer({program, "--cloud", port, "--cloud-login", shortLogin, "--dir", dir}),
                 std::runtime_error);
    EXPECT_THROW(FixtureServer({program, "--cloud", "0", "--cloud-login", shortLogin, "--dir", dir}),
                 std::runtime_error);
}

}  // namespace
