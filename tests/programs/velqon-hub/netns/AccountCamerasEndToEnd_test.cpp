// The hub program's account cameras against a hostile host on its network, in the discovery
// namespace (tests/net/discovery/netns/in-netns.sh): a vendor discovery answer naming the
// account camera's MAC address at the host's own address moves nothing and draws no login; a
// camera that really moved, and proves itself over ONVIF at the new address, is followed; a
// snapshot address asking for HTTP Basic over plain HTTP gets no login; two account cameras
// on one address are two cameras, each watched and recorded; a flood of found cameras leaves
// the account camera recording.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/JsonText.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/GreyStill.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/DiscoveryNetns.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/JsonLines.h"
#include "tests/support/OnvifCamera.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCloudServer.h"

namespace {

constexpr const char* kHost = "10.77.0.2";  // the other end of the veth pair
constexpr const char* kMac = "4419B60A1B2C";  // the one tests/support/discovery/hik_a.xml names

// An account camera of this hub at 127.0.0.1: ONVIF at `onvifPort`, snapshots at
// `snapshotPort`, login viewer / camSecret9, in image mode (no event subscription).
Json::Value accountCamera(int id, int onvifPort, int snapshotPort, const std::string& mac) {
    Json::Value parameters;
    parameters["cameraHubId"] = 2;
    parameters["video_protocol"] = "rtsp";
    parameters["video_url"] = "/cam";
    parameters["snapshot_port"] = snapshotPort;
    parameters["snapshot_url"] = "/snap.jpg";
    parameters["event"] = "image";
    Json::Value camera;
    camera["id"] = id;
    camera["hub_id"] = 6001;  // the hub record the test service gives
    camera["type"] = 2;
    camera["name"] = "camera " + std::to_string(id);
    camera["username"] = "viewer";
    camera["password"] = "camSecret9";
    camera["ip_address"] = "127.0.0.1";
    camera["http_port"] = onvifPort;
    camera["rtsp_port"] = closedLoopbackPort();
    camera["mac_address"] = mac;
    camera["parameters"] = Json::FastWriter().write(parameters);
    return camera;
}

// The account camera `id` among getHubInfo's cameras, null when none.
MYJson::Value listedWithId(const MYJson::Value& info, int id) {
    for (const auto& camera : info["cameras"])
        if (camera["camera_id"].asInt() == id) return camera;
    return MYJson::Value();
}

// The camera records its stream from `rtsp` (rtsp://127.0.0.1:<port>/cam) to the local store.
Json::Value recording(Json::Value camera, const RtspCamera& rtsp) {
    const std::string url = rtsp.url();
    const size_t portAt = url.rfind(':');
    camera["rtsp_port"] = std::stoi(url.substr(portAt + 1, url.find('/', portAt) - portAt - 1));
    Json::Value parameters;
    Json::Reader().parse(camera["parameters"].asString(), parameters);
    parameters["video_save_local"] = 1;
    parameters["video_url"] = url.substr(url.find('/', portAt));
    camera["parameters"] = Json::FastWriter().write(parameters);
    return camera;
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class HubAccountCameras : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.error();
        writeGreyJpeg(scratch / "still.jpg");
    }
    // The account's cameras; the account's keys and sign-in are set too (its cameras record).
    void startLinked(const std::vector<Json::Value>& cameras) {
        Json::Value list(Json::arrayValue);
        for (const auto& camera : cameras) list.append(camera);
        ASSERT_TRUE(setAccountWithCamera(server, list, cameraaccount::kServerKeyHex, cameraaccount::kCameraKeyHex));
        ASSERT_TRUE(setB2SignIn(server, cameraaccount::kServerKeyHex));
        hubRun.emplace(hub, std::vector<std::string>{"-l", "127.0.0.1:" + std::to_string(port), "-p",
                                                     hub.dir().path().string(), "-r", "0MB"},
                       hub.dir().path().string(),
                       std::vector<std::string>{"VELQON_CONSOLE=1", "VELQON_DISCOVERY_INTERFACES=velqon0"});
        ASSERT_TRUE(coreReady(*hubRun, 60)) << hubRun->err();
        page.emplace(static_cast<unsigned short>(port));
        ASSERT_TRUE(page->open());
        ASSERT_EQ(linkAccountFromPage(*page, *hubRun), "OK") << hubRun->err();
    }
    MYJson::Value hubInfo() {
        page->send(pageCommand("getHubInfo"));
        return jsonFromString(pageReplyTo(*page, *hubRun, "getHubInfoCallback", 10)["result"].asString());
    }
    std::string addressOf(int id) { return listedWithId(hubInfo(), id)["ip_address"].asString(); }
    // Waits until the snapshot page at `record` was fetched `n` times.
    bool fetched(const std::string& record, size_t n, double seconds) {
        return hubRun->read(seconds, [&] { return readJsonLines(record).size() >= n; });
    }
    FixtureServer snapshotPage(const std::string& record, bool basicOnly = false) {
        std::vector<std::string> argv{"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/snapshot_server.py",
                                      "--record", record, "--picture", scratch / "still.jpg"};
        if (basicOnly) argv.push_back("--basic-only");
        return FixtureServer(argv);
    }
    FixtureServer hikvisionAnswers() {
        return FixtureServer({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/discovery_responder.py",
                              "--address", kHost, "--interface", "velqon1", "--record", scratch / "probes.jsonl",
                              "--hikvision", "hik_a.xml"});
    }
    int hikvisionProbes() {
        int n = 0;
        for (const auto& probe : readJsonLines(scratch / "probes.jsonl")) n += probe["kind"].asString() == "hikvision";
        return n;
    }

    // The bytes of camera `id`'s clips in the local store (named <id>_<seconds>.fm).
    uintmax_t recordedBytes(int id) {
        const std::filesystem::path store = hub.dir().path() / "hub-files" / "local_storage";
        uintmax_t bytes = 0;
        for (const char* folder : {"cache", "storage"})
            for (const auto& file : cameraaccount::filesIn(store / folder)) {
                std::error_code error;
                const uintmax_t size = std::filesystem::file_size(file, error);
                if (!error && file.filename().string().rfind(std::to_string(id) + "_", 0) == 0) bytes += size;
            }
        return bytes;
    }

    TestCloudServer server{registrationServiceOptions()};
    ScratchDir scratch;
    HubCopy hub;
    const int port = closedLoopbackPort();
    std::optional<HubProcess> hubRun;
    std::optional<webtest::Page> page;
};

TEST_F(HubAccountCameras, ASpoofedAnswerMovesNothingAndDrawsNoLogin) {
    OnvifCamera camera({"--user", "viewer", "--password", "camSecret9"});
    const std::string snapshots = scratch / "snapshots.jsonl";
    FixtureServer still = snapshotPage(snapshots);
    ASSERT_NO_FATAL_FAILURE(startLinked({accountCamera(902, camera.port(), still.port(), kMac)}));
    ASSERT_TRUE(fetched(snapshots, 3, 60)) << hubRun->err();

    // The hostile host: a Hikvision answer with the camera's MAC address and its own address,
    // and a device on port 80 that takes any login and names the same serial number.
    OnvifCamera spoof({"--port", "80"}, kHost);
    FixtureServer answers = hikvisionAnswers();
    ASSERT_TRUE(hubRun->read(60, [&] {
        return hikvisionProbes() >= 2 && hubRun->err().find("camera 902: a discovery answer names it at 10.77.0.2") !=
                                             std::string::npos;
    })) << hubRun->err();
    EXPECT_EQ(addressOf(902), "127.0.0.1");
    EXPECT_EQ(count(hubRun->err(), "camera 902: a discovery answer names it at 10.77.0.2"), 1) << "logged once";
    for (const auto& request : spoof.requests()) EXPECT_EQ(request["authorization"].asString(), "") << request["op"];
    // The camera itself goes on being watched where it is.
    const size_t before = readJsonLines(snapshots).size();
    EXPECT_TRUE(fetched(snapshots, before + 3, 20));
}

TEST_F(HubAccountCameras, ACameraThatMovedAndProvesItselfIsFollowed) {
    std::optional<OnvifCamera> camera;
    camera.emplace(std::vector<std::string>{"--user", "viewer", "--password", "camSecret9"});
    const std::string snapshots = scratch / "snapshots.jsonl";
    FixtureServer still = snapshotPage(snapshots);
    ASSERT_NO_FATAL_FAILURE(startLinked({accountCamera(902, camera->port(), still.port(), kMac)}));
    // The hub learnt who the camera is where the account has it, over a digest.
    ASSERT_TRUE(hubRun->read(60, [&] { return !camera->requests("GetDeviceInformation").empty(); })) << hubRun->err();
    EXPECT_TRUE(camera->requests("GetDeviceInformation").front()["auth"].asBool());

    // Unplugged there, plugged in at the host's address with the same login and serial number.
    camera->kill();
    OnvifCamera moved({"--port", "80", "--user", "viewer", "--password", "camSecret9"}, kHost);
    FixtureServer answers = hikvisionAnswers();
    ASSERT_TRUE(hubRun->read(60, [&] { return hubRun->err().find("camera 902 moved from 127.0.0.1 to 10.77.0.2") !=
                                              std::string::npos; }))
        << hubRun->err();
    EXPECT_EQ(addressOf(902), kHost);
    const auto asked = moved.requests("GetDeviceInformation");
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked.front()["auth"].asBool()) << "the proof carried the login as a digest";
    for (const auto& request : moved.requests()) EXPECT_EQ(request["authorization"].asString(), "") << request["op"];
}

TEST_F(HubAccountCameras, ABasicOnlySnapshotPageGetsNoLoginAndOneLogLine) {
    const std::string snapshots = scratch / "snapshots.jsonl";
    FixtureServer basic = snapshotPage(snapshots, true);
    ASSERT_NO_FATAL_FAILURE(startLinked({accountCamera(903, closedLoopbackPort(), basic.port(), "")}));
    ASSERT_TRUE(fetched(snapshots, 4, 60)) << hubRun->err();
    for (const auto& fetch : readJsonLines(snapshots)) EXPECT_EQ(fetch["authorization"].asString(), "");
    EXPECT_EQ(count(hubRun->err(), "camera 903 asks for its login as Basic"), 1) << hubRun->err();
}

// The channels of one recorder: one address, one MAC address, two account ids, each stream
// on an RTSP port of its own.
TEST_F(HubAccountCameras, TwoAccountCamerasOnOneAddressAreBothWatchedAndRecorded) {
    const std::string first = scratch / "first.jsonl", second = scratch / "second.jsonl";
    FixtureServer one = snapshotPage(first), two = snapshotPage(second);
    RtspCamera streamOne({"--shared", "--frames", "100000"}), streamTwo({"--shared", "--frames", "100000"});
    ASSERT_NO_FATAL_FAILURE(startLinked({recording(accountCamera(904, closedLoopbackPort(), one.port(), kMac), streamOne),
                                         recording(accountCamera(905, closedLoopbackPort(), two.port(), kMac), streamTwo)}));
    EXPECT_TRUE(fetched(first, 3, 60)) << hubRun->err();
    EXPECT_TRUE(fetched(second, 3, 60)) << hubRun->err();
    const MYJson::Value info = hubInfo();
    EXPECT_TRUE(listedWithId(info, 904).isObject()) << jsonToString(info);
    EXPECT_TRUE(listedWithId(info, 905).isObject()) << jsonToString(info);

    // Each camera's stream goes into clips of its own in the local store.
    auto recorded = [&](int id) { return recordedBytes(id) > 0; };
    EXPECT_TRUE(hubRun->read(60, [&] { return recorded(904) && recorded(905); }))
        << "904: " << recorded(904) << ", 905: " << recorded(905) << "\n" << hubRun->err();
}

// 300 addresses of one host answer every WS-Discovery probe 10 times, each a camera of its
// own network: the found cameras stop at their bound, and the account camera's clips go on
// growing through the flood.
TEST_F(HubAccountCameras, AFloodOfFoundCamerasLeavesTheAccountCameraRecording) {
    constexpr int kSources = 300;
    const std::string sources = addForgedSources(scratch, kSources);
    ASSERT_FALSE(sources.empty());
    const std::string record = scratch / "snapshots.jsonl";
    FixtureServer snapshots = snapshotPage(record);
    RtspCamera stream({"--shared", "--frames", "100000"});
    ASSERT_NO_FATAL_FAILURE(
        startLinked({recording(accountCamera(906, closedLoopbackPort(), snapshots.port(), kMac), stream)}));
    ASSERT_TRUE(hubRun->read(60, [&] { return recordedBytes(906) > 0; })) << hubRun->err();
    ASSERT_TRUE(fetched(record, 3, 60)) << hubRun->err();
    ASSERT_TRUE(listedWithId(hubInfo(), 906).isObject());

    FixtureServer flood({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/discovery_responder.py", "--address",
                         kHost, "--interface", "velqon1", "--record", scratch / "probes.jsonl", "--sources", sources,
                         "--copies", "10", "--wsd", "wsd_per_address.xml"});
    // Until the bound is reached (within about two discovery cycles), then for two more cycles.
    size_t listed = 0;
    ASSERT_TRUE(hubRun->read(60, [&] {
        listed = hubInfo()["cameras"].size();
        return listed >= 256;
    })) << listed << " listed\n" << hubRun->err();
    for (int turn = 0; turn < 3; ++turn) {
        const uintmax_t before = recordedBytes(906);
        // The page is read meanwhile, as a browser would: the flood's camera sends go on.
        EXPECT_TRUE(hubRun->read(30, [&] {
            boost::beast::error_code error;
            page->read(error, 0.1);
            return recordedBytes(906) > before;
        }))
            << "turn " << turn << ": the account camera's clips stopped at " << before << " bytes\n" << hubRun->err();
        const MYJson::Value info = hubInfo();
        EXPECT_LE(info["cameras"].size(), 257u) << "256 found cameras and the account camera at most";
        EXPECT_TRUE(listedWithId(info, 906).isObject()) << "turn " << turn << ", " << info["cameras"].size() << " listed";
    }
}

}  // namespace
