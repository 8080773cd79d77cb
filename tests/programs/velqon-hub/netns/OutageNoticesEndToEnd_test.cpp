// The hub program recording while the cloud refuses every connection: the clip finished in
// the outage is kept without a notice, and told to the cloud once, right after the hub has
// signed in again.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/LinkedHub.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace {

using namespace cameraaccount;

TEST(HubOutageNotices, AClipFinishedInAnOutageIsAnnouncedOnceAfterTheSignIn) {
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    RtspCamera rtsp({"--shared", "--frames", "1000000", "--width", "320", "--height", "240"});
    setUp(server, rtsp);
    LinkedHub hub;
    ASSERT_TRUE(hub.startRecording());
    HubProcess& run = *hub.run;

    Json::Value refuse;
    refuse["accept"] = "refuse";
    ASSERT_TRUE(server.setBehaviour("all", refuse));
    ASSERT_TRUE(server.closeConnections());
    const size_t outage = server.eventCount();
    // The first clip ends within the outage (a minute after it began).
    ASSERT_TRUE(run.read(100, [&] { return !filesIn(hub.storage() / "storage").empty(); })) << run.err();
    const std::string name = filesIn(hub.storage() / "storage")[0].filename().string();
    Json::Value match;
    match["event"] = "frame";
    match["cmd"] = 0x57;
    match["json"]["fileName"] = name;
    EXPECT_TRUE(server.events(match, outage).empty());

    Json::Value normal;
    normal["accept"] = "normal";
    ASSERT_TRUE(server.setBehaviour("all", normal));
    const size_t back = server.eventCount();
    ASSERT_TRUE(serviceFrame(server, run, 0x12, 60, back)) << "the hub never signed in again\n" << run.err();
    const std::optional<Json::Value> notice = serviceEvent(server, run, match, 10, back);
    ASSERT_TRUE(notice) << "the outage's clip was not announced after the sign-in\n" << run.err();
    EXPECT_GT((*notice)["json"]["endTime"].asUInt64(), (*notice)["json"]["startTime"].asUInt64());
    run.read(5);
    EXPECT_EQ(server.events(match, outage).size(), 1u);
    EXPECT_FALSE(run.ended());
}

}  // namespace
