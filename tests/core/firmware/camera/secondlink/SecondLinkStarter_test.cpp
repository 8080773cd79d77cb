// The firmware starter as a camera on the test cloud service: it signs in, its second link
// connects and logs in, the camera buffer's video goes out on that link numbered from 1, the
// heart-beat flows, and a link the service drops comes back.

#include <gtest/gtest.h>

#include <fstream>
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

TEST(SecondLinkStarter, SendsTheCameraBufferOnItsSecondLinkAndReconnectsWhenDropped) {
    ScratchDir scratch;
    std::string err;
    ASSERT_EQ(streamtest::makeH264AacSample(scratch.path().string(), 2, 25, &err), 0) << err;
    TestCloudServer server;
    ASSERT_TRUE(server.start()) << server.error();
    // Heart-beats every 2 s instead of 10, so one comes within the test.
    Json::Value keepAlive(Json::objectValue);
    keepAlive["configInfo"]["heartBeatTimeoutV2"] = 2000;
    keepAlive["configInfo"]["socketTimeoutV2"] = 30000;
    keepAlive["configInfo"]["heartBeatResTimeoutV2"] = 5000;
    keepAlive["configInfo"]["heartBeatTryCountV2"] = 4;
    Json::Value members(Json::objectValue);
    members["members"] = keepAlive;
    ASSERT_TRUE(server.setOverride(FRAME_CMD_USER_LOGIN, members));
    const std::string login = (scratch.path() / "login").string();
    std::ofstream(login) << "owner@example.test\nhunter2-test\n481516\n";

    FixtureServer starter({std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--cloud",
                           std::to_string(server.registerPort()), "--cloud-login", login, "--dir",
                           (scratch.path() / "camera").string(), "--media", (scratch.path() / "in.h264").string()});
    EXPECT_EQ(starter.ready(), "cloud=on");

    // The login: RSA, the first frame of the link, accepted by the service's checks.
    const auto channel = server.waitFor(secondFrame(FRAME_CMD_CREATE_CAMERA_CHANNEL), 60);
    ASSERT_TRUE(channel.has_value());
    EXPECT_EQ((*channel)["mark"].asInt(), 0xFF);
    EXPECT_EQ((*channel)["seq"].asInt(), 1);
    EXPECT_TRUE((*channel)["logged_in"].asBool());
    const int conn = (*channel)["conn"].asInt();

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

}  // namespace
