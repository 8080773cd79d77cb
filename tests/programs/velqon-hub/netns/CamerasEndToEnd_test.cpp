// The hub program's cameras end to end, in the discovery namespace
// (tests/net/discovery/netns/in-netns.sh): a camera answering the hub's WS-Discovery and
// vendor probes on the veth peer is listed to the page once; the page's stream query for a
// fake ONVIF camera is answered with the camera's streams once the hub has played them; a
// camera of the linked account gets a snapshot worker that fetches its snapshot page; cameras
// that move at every answer reach the page in coalesced sends.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/foundation/JsonText.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/GreyStill.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/JsonLines.h"
#include "tests/support/OnvifCamera.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCloudServer.h"

namespace {

// The fake camera's answers with its stream address pointing at `rtspUrl`.
std::string onvifFixturesWithStream(const ScratchDir& scratch, const std::string& rtspUrl) {
    const std::filesystem::path folder = scratch / "onvif";
    std::filesystem::copy(VELQON_SOURCE_DIR "/tests/support/onvif", folder);
    std::ofstream(folder / "stream_uri.xml", std::ios::trunc)
        << R"(<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" )"
        << R"(xmlns:tt="http://www.onvif.org/ver10/schema" xmlns:trt="http://www.onvif.org/ver10/media/wsdl"><SOAP-ENV:Body>)"
        << "<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" << rtspUrl
        << "</tt:Uri><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return folder.string();
}

// The listed camera at `ip` among getHubInfo's cameras, null when none.
MYJson::Value listedAt(const MYJson::Value& info, const std::string& ip) {
    for (const auto& camera : info["cameras"])
        if (camera["ip_address"].asString() == ip) return camera;
    return MYJson::Value();
}

// The account: one camera on this hub whose snapshot page is at 127.0.0.1:`snapshotPort`.
void setUpAccountCamera(TestCloudServer& server, int snapshotPort) {
    Json::Value parameters;
    parameters["cameraHubId"] = 2;
    parameters["video_protocol"] = "rtsp";
    parameters["video_url"] = "/cam";
    parameters["snapshot_port"] = snapshotPort;
    parameters["snapshot_url"] = "/snap%3Fchannel%3D1&amp;size%3Dsmall";
    Json::Value camera;
    camera["id"] = 902;
    camera["hub_id"] = 6001;  // the hub record the test service gives
    camera["type"] = 2;
    camera["name"] = "yard";
    camera["username"] = "viewer";
    camera["password"] = "pw";
    camera["ip_address"] = "127.0.0.1";
    camera["rtsp_port"] = closedLoopbackPort();
    camera["parameters"] = Json::FastWriter().write(parameters);
    Json::Value account;
    account["cameras"].append(camera);
    ASSERT_TRUE(server.setAccount(account));
}

class HubCamerasEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.error();
        hubRun.emplace(hub, std::vector<std::string>{"-l", "127.0.0.1:" + std::to_string(port), "-p", hub.dir().path().string()},
                       hub.dir().path().string(),
                       std::vector<std::string>{"VELQON_CONSOLE=1", "VELQON_DISCOVERY_INTERFACES=velqon0"});
        ASSERT_TRUE(coreReady(*hubRun, 60)) << hubRun->err();
        page.emplace(static_cast<unsigned short>(port));
        ASSERT_TRUE(page->open());
    }
    // The next reply with `action` to the page, null when none came in `seconds`.
    MYJson::Value replyTo(const std::string& action, double seconds) {
        return pageReplyTo(*page, *hubRun, action, seconds);
    }

    TestCloudServer server{registrationServiceOptions()};
    ScratchDir scratch;
    HubCopy hub;
    const int port = closedLoopbackPort();
    std::optional<HubProcess> hubRun;
    std::optional<webtest::Page> page;
};

TEST_F(HubCamerasEndToEnd, ACameraAnsweringTheProbeIsBroadcastAndListed) {
    FixtureServer responder({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/discovery_responder.py",
                             "--address", "10.77.0.2", "--interface", "velqon1", "--record",
                             scratch / "probes.jsonl", "--wsd", "wsd_hikvision.xml", "--hikvision", "hik_a.xml"});

    // A page that has spoken once hears of it without asking...
    page->send(pageCommand("getHubInfo"));
    ASSERT_TRUE(replyTo("getHubInfoCallback", 30).isObject()) << hubRun->err();
    const MYJson::Value added = replyTo("onCameraAdded", 60);
    ASSERT_TRUE(added.isObject()) << readJsonLines(scratch / "probes.jsonl").size() << " probes\n" << hubRun->err();
    const MYJson::Value summary = jsonFromString(added["result"].asString());
    EXPECT_EQ(summary["ip_address"].asString(), "10.77.0.2");
    EXPECT_EQ(summary["brand"].asString(), "hikvision");
    EXPECT_EQ(summary["camera_id"].asInt(), 0) << "a found camera has no account id yet";

    // ...and, once both probes were answered again, the hub's information lists it once.
    auto probesOf = [&](const std::string& kind) {
        int count = 0;
        for (const auto& probe : readJsonLines(scratch / "probes.jsonl")) count += probe["kind"].asString() == kind;
        return count;
    };
    const int wsd = probesOf("wsd"), hikvision = probesOf("hikvision");
    ASSERT_TRUE(hubRun->read(60, [&] { return probesOf("wsd") > wsd + 1 && probesOf("hikvision") > hikvision + 1; }));
    page->send(pageCommand("getHubInfo"));
    const MYJson::Value info = replyTo("getHubInfoCallback", 30);
    ASSERT_TRUE(info.isObject()) << hubRun->err();
    const MYJson::Value cameras = jsonFromString(info["result"].asString())["cameras"];
    ASSERT_EQ(cameras.size(), 1u) << info["result"].asString();
    EXPECT_EQ(cameras[0]["ip_address"].asString(), "10.77.0.2");
    EXPECT_EQ(cameras[0]["camera_id"].asInt(), 0);
}

TEST_F(HubCamerasEndToEnd, TheStreamQueryIsAnsweredWithTheCamerasPlayedStreams) {
    RtspCamera rtsp;
    OnvifCamera camera({"--user", "admin", "--password", "secret", "--fixtures",
                        onvifFixturesWithStream(scratch, rtsp.url())});

    MYJson::Value args(MYJson::objectValue);
    args["ipAddress"] = "127.0.0.1";
    args["port"] = camera.port();
    args["username"] = "admin";
    args["password"] = "secret";
    page->send(pageCommand("getONVIFCameraStreams", args));
    const MYJson::Value reply = replyTo("getONVIFCameraStreamsCallback", 120);
    ASSERT_TRUE(reply.isObject()) << hubRun->err();
    ASSERT_EQ(reply["error"].asString(), "") << hubRun->err();

    const MYJson::Value data = jsonFromString(reply["result"].asString());
    ASSERT_TRUE(data["streams"].isArray()) << reply["result"].asString();
    // Every profile's stream plays as H.264 here (the camera's profile texts aside), so each is kept.
    std::set<std::string> tokens;
    for (const auto& stream : data["streams"]) {
        tokens.insert(stream["Token"].asString());
        EXPECT_EQ(stream["VideoPath"].asString(), "/cam");
    }
    EXPECT_EQ(tokens, (std::set<std::string>{"p1080", "p360", "p720"})) << reply["result"].asString();
    ASSERT_FALSE(camera.requests("GetStreamUri").empty());
    // The queries that need the login carried it.
    for (const char* op : {"GetProfiles", "GetStreamUri"})
        for (const auto& request : camera.requests(op)) EXPECT_TRUE(request["auth"].asBool()) << op;
}

TEST_F(HubCamerasEndToEnd, AnAccountCameraGetsASnapshotWorkerFetchingItsPage) {
    writeGreyJpeg(scratch / "still.jpg");
    const std::string record = scratch / "snapshots.jsonl";
    FixtureServer snapshots({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/snapshot_server.py", "--record",
                             record, "--picture", scratch / "still.jpg"});
    setUpAccountCamera(server, snapshots.port());

    MYJson::Value login(MYJson::objectValue);
    login["username"] = "owner@example.test";
    login["password"] = "hunter2-test";
    login["authCode"] = "481516";
    page->send(pageCommand("linkAccount", login));
    ASSERT_EQ(replyTo("linkAccountCallback", 50)["result"].asString(), "OK") << hubRun->err();

    // The worker fetches the decoded address again and again: 100 ms apart after a picture.
    ASSERT_TRUE(hubRun->read(60, [&] { return readJsonLines(record).size() >= 5; })) << hubRun->err();
    for (const auto& fetch : readJsonLines(record))
        EXPECT_EQ(fetch["path"].asString(), "/snap?channel=1&size=small");

    // The page lists the account camera online once its pictures came.
    ASSERT_TRUE(eventually(
        [&] {
            page->send(pageCommand("getHubInfo"));
            const MYJson::Value camera =
                listedAt(jsonFromString(replyTo("getHubInfoCallback", 10)["result"].asString()), "127.0.0.1");
            return camera["camera_id"].asInt() == 902 && camera["is_online"].asInt() == 1;
        },
        30))
        << hubRun->err();
}

// 20 cameras on one host, each answering WS-Discovery from two addresses of the host's own
// (in two networks) under one endpoint: every window adds or moves each camera twice within
// milliseconds. The page hears of each camera once a send, the sends about a second apart.
TEST_F(HubCamerasEndToEnd, AFloodOfFoundCamerasReachesThePageInCoalescedSends) {
    constexpr int kCameras = 20;
    std::string sources;
    for (int i = 0; i < kCameras; ++i) {
        for (const char* network : {"10.80.", "10.81."}) {
            const std::string address = network + std::to_string(i) + ".2";
            ASSERT_EQ(std::system(("ip addr replace " + address + "/32 dev velqon1").c_str()), 0);
            sources += (sources.empty() ? "" : ",") + address;
        }
    }
    const std::string record = scratch / "probes.jsonl";
    FixtureServer responder({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/discovery_responder.py",
                             "--address", "10.77.0.2", "--interface", "velqon1", "--record", record, "--sources",
                             sources, "--wsd", "wsd_by_network.xml"});
    page->send(pageCommand("getHubInfo"));
    ASSERT_TRUE(replyTo("getHubInfoCallback", 30).isObject()) << hubRun->err();

    struct Heard {
        std::chrono::steady_clock::time_point at;
        std::string action, uuid;
    };
    std::vector<Heard> heard;
    std::set<std::string> added;
    auto wsdProbes = [&] {
        int n = 0;
        for (const auto& probe : readJsonLines(record)) n += probe["kind"].asString() == "wsd";
        return n;
    };
    // Every camera announced, then the next window's answers (in before the probe after it).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int probesWhenAllAdded = 0;
    while (std::chrono::steady_clock::now() < deadline &&
           (probesWhenAllAdded == 0 || wsdProbes() < probesWhenAllAdded + 2)) {
        hubRun->read(0.01);
        boost::beast::error_code error;
        const std::string text = page->read(error, 0.2);
        if (error == boost::beast::error::timeout) continue;
        ASSERT_FALSE(error) << error.message();
        const MYJson::Value reply = jsonFromString(text);
        const std::string action = reply["action"].asString();
        if (action != "onCameraAdded" && action != "onCameraUpdated" && action != "onCameraRemoved") continue;
        const std::string uuid = jsonFromString(reply["result"].asString())["uuid"].asString();
        heard.push_back({std::chrono::steady_clock::now(), action, uuid});
        if (action == "onCameraAdded") added.insert(uuid);
        if (added.size() == kCameras && probesWhenAllAdded == 0) probesWhenAllAdded = wsdProbes();
    }
    ASSERT_EQ(added.size(), static_cast<size_t>(kCameras)) << heard.size() << " messages\n" << hubRun->err();
    EXPECT_GT(heard.size(), added.size()) << "the cameras moved in the next window";

    const auto apart = [](std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    // No camera twice in one send: its messages are a send apart.
    std::map<std::string, std::chrono::steady_clock::time_point> last;
    for (const Heard& h : heard) {
        const auto before = last.find(h.uuid);
        if (before != last.end()) {
            EXPECT_GT(apart(before->second, h.at), 0.3) << h.uuid << " " << h.action;
        }
        last[h.uuid] = h.at;
    }
    // The sends (messages within 0.3 s of the one before) start at least about a second apart.
    std::vector<std::chrono::steady_clock::time_point> sends;
    for (size_t i = 0; i < heard.size(); ++i) {
        if (i == 0 || apart(heard[i - 1].at, heard[i].at) > 0.3) sends.push_back(heard[i].at);
    }
    for (size_t i = 1; i < sends.size(); ++i) EXPECT_GT(apart(sends[i - 1], sends[i]), 0.7) << "send " << i;
}

}  // namespace
