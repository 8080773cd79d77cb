// The hub program started while the cloud is unreachable: a hub that was signed in once
// records its camera from the plan its last run kept, until the cloud answers again.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/JsonText.h"
#include "tests/net/web/WebClient.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace {

namespace fs = std::filesystem;

using namespace cameraaccount;

TEST(HubStartedOffline, RecordsFromTheKeptPlanUntilTheCloudAnswers) {
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    RtspCamera rtsp({"--shared", "--frames", "100000"});
    setUp(server, rtsp);

    HubCopy hub;
    const fs::path storage = hub.dir().path() / "hub-files" / "local_storage";
    const auto startHub = [&](int port) {
        const std::string listen = "127.0.0.1:" + std::to_string(port);
        return std::make_unique<HubProcess>(hub, std::vector<std::string>{"-l", listen, "-p", hub.dir().path().string(),
                                                                          "-r", "0MB"},
                                            hub.dir().path().string(), std::vector<std::string>{"VELQON_CONSOLE=1"});
    };
    {
        const int port = closedLoopbackPort();
        auto first = startHub(port);
        HubProcess& run = *first;
        ASSERT_TRUE(coreReady(run, 60)) << run.err();
        webtest::Page page(static_cast<unsigned short>(port));
        ASSERT_TRUE(page.open());
        MYJson::Value login(MYJson::objectValue);
        login["username"] = "owner@example.test";
        login["password"] = "hunter2-test";
        login["authCode"] = "481516";
        page.send(pageCommand("linkAccount", login));
        const MYJson::Value linked = pageReplyTo(page, run, "linkAccountCallback", 50);
        ASSERT_EQ(linked["result"].asString(), "OK") << run.err();
        ASSERT_TRUE(run.read(60, [&] { return !filesIn(storage / "cache").empty(); })) << run.err();
        ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
        ASSERT_EQ(run.exitCode(20), 0) << run.err();
    }

    // A power cut during an internet outage: the hub starts and the cloud is not there.
    server.stop();
    auto second = startHub(closedLoopbackPort());
    HubProcess& run = *second;
    ASSERT_TRUE(coreReady(run, 60)) << run.err();
    EXPECT_TRUE(run.read(20, [&] { return !filesIn(storage / "cache").empty(); }))
        << "nothing recorded while the cloud is unreachable\n"
        << run.err();
    EXPECT_FALSE(run.ended());
}

}  // namespace
