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
#include "tests/support/FixtureServer.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCamera = 901;
constexpr int kHubId = 6001;  // the hub record the test service gives
const std::string kServerKeyHex = "4f1e2d3c4b5a69788796a5b4c3d2e1f0";
const std::string kCameraKeyHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f4";

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file()) out.push_back(entry.path());
    return out;
}

// The account: its one camera on this hub, at the RTSP camera's address, recording locally;
// the sign-in names the bucket recording type and the test's storage key.
void setUpAccount(TestCloudServer& server, const RtspCamera& rtsp) {
    const std::string url = rtsp.url();  // rtsp://127.0.0.1:<port>/cam
    const size_t portAt = url.rfind(':');
    const int port = std::stoi(url.substr(portAt + 1, url.find('/', portAt) - portAt - 1));
    Json::Value parameters;
    parameters["cameraHubId"] = 2;
    parameters["video_save_local"] = 1;
    parameters["video_protocol"] = "rtsp";
    parameters["video_url"] = url.substr(url.find('/', portAt));
    Json::Value camera;
    camera["id"] = kCamera;
    camera["hub_id"] = kHubId;
    camera["type"] = 2;
    camera["name"] = "porch";
    camera["username"] = "";
    camera["password"] = "";
    camera["ip_address"] = "127.0.0.1";
    camera["rtsp_port"] = port;
    camera["parameters"] = Json::FastWriter().write(parameters);
    Json::Value account;
    account["server_key"] = kServerKeyHex;
    account["camera_key"] = kCameraKeyHex;
    account["cameras"].append(camera);
    ASSERT_TRUE(server.setAccount(account));

    Json::Value info;
    info["id"] = 77;
    info["name"] = "test account";
    info["date_created"] = "2024-01-01 00:00:00";
    info["date_updated"] = "2024-01-01 00:00:00";
    info["server_key"] = kServerKeyHex;
    info["ftp_password"] = "";
    info["recording_type"] = "b2";
    info["timezone"] = "UTC";
    Json::Value login;
    login["members"]["accountInfo"] = info;
    ASSERT_TRUE(server.setOverride(0x11, login));
}

TEST(HubStartedOffline, RecordsFromTheKeptPlanUntilTheCloudAnswers) {
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    RtspCamera rtsp({"--shared", "--frames", "100000"});
    setUpAccount(server, rtsp);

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
