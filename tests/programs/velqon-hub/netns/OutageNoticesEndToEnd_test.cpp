// The hub program recording while the cloud refuses every connection, for two clips and a
// bit (scaled from an outage of three minutes: what matters is more than one clip finished in
// it): the clips finished in the outage are kept without a notice, and once the hub has signed
// in again each is told to the cloud once, oldest first.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/LinkedHub.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace {

using namespace cameraaccount;

// The clip notices since event `since`, in the order the cloud got them.
std::vector<Json::Value> notices(TestCloudServer& server, size_t since) {
    Json::Value match;
    match["event"] = "frame";
    match["cmd"] = 0x57;
    return server.events(match, since);
}

std::vector<std::string> announced(TestCloudServer& server, size_t since) {
    std::vector<std::string> names;
    for (const Json::Value& notice : notices(server, since)) names.push_back(notice["json"]["fileName"].asString());
    return names;
}

TEST(HubOutageNotices, ClipsFinishedInAnOutageAreAnnouncedOnceOldestFirstAfterTheSignIn) {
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
    // The first two clips end within the outage (a minute and two after it began), then some
    // seconds of the third go by.
    const auto kept = [&] { return filesIn(hub.storage() / "storage"); };
    ASSERT_TRUE(run.read(160, [&] { return kept().size() >= 2; })) << run.err();
    run.read(10);
    std::vector<std::string> names;
    for (const auto& file : kept()) names.push_back(file.filename().string());
    std::sort(names.begin(), names.end());  // the names' seconds have as many digits
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(announced(server, outage).empty());

    Json::Value normal;
    normal["accept"] = "normal";
    ASSERT_TRUE(server.setBehaviour("all", normal));
    const size_t back = server.eventCount();
    ASSERT_TRUE(serviceFrame(server, run, 0x12, 60, back)) << "the hub never signed in again\n" << run.err();
    ASSERT_TRUE(run.read(10, [&] { return announced(server, back).size() >= 2; }))
        << "the outage's clips were not announced after the sign-in\n" << run.err();
    run.read(5);
    EXPECT_EQ(announced(server, outage), names);
    for (const Json::Value& notice : notices(server, back))
        EXPECT_GT(notice["json"]["endTime"].asUInt64(), notice["json"]["startTime"].asUInt64());
    EXPECT_FALSE(run.ended());
}

}  // namespace
