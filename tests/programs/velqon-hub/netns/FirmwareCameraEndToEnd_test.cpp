// The hub program against the firmware starter as a camera of the project's own make, in the
// discovery namespace (tests/net/discovery/netns/in-netns.sh): the starter runs at the veth pair's
// far end (its own namespace, 10.77.0.2) with the firmware's WS-Discovery responder, ONVIF
// listener and RTSP listener on 554. The hub, linked to an account holding that camera on another
// hub, finds it by its WS-Discovery probe (a camera of the own make is listed only as one of the
// account's) and lists it with what the answer and the account give; the page's stream query is
// answered through the starter's ONVIF listener with the stream the hub played from 554 with the
// camera's Digest login.

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/foundation/JsonText.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCloudServer.h"

namespace {

constexpr const char* kCameraIp = "10.77.0.2";
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "s3cret-9";

// The listed camera at `ip` among getHubInfo's cameras, null when none.
MYJson::Value listedAt(const MYJson::Value& info, const std::string& ip) {
    for (const auto& camera : info["cameras"])
        if (camera["ip_address"].asString() == ip) return camera;
    return MYJson::Value();
}

// The account: the starter's camera, on another hub of the account, with its login, RTSP on 554.
bool setUpStarterAccount(TestCloudServer& server) {
    Json::Value parameters;
    parameters["cameraHubId"] = 2;
    parameters["video_protocol"] = "rtsp";
    parameters["video_url"] = "/live";
    Json::Value camera = accountCamera(903, "porch", 554, parameters, 7001);
    camera["ip_address"] = kCameraIp;
    camera["username"] = kUser;
    camera["password"] = kPassword;
    Json::Value account;
    account["cameras"].append(camera);
    return server.setAccount(account);
}

TEST(HubFirmwareCamera, FoundByItsProbeListedAndItsStreamsQueriedThroughItsListeners) {
    ScratchDir scratch;
    std::string err;
    ASSERT_EQ(streamtest::makeH264AacSample(scratch.path().string(), 2, 25, &err, 8000), 0) << err;
    TestCloudServer server{registrationServiceOptions()};
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(setUpStarterAccount(server));

    // The camera: velqon1 moves into a namespace of its own as 10.77.0.2 (in-peer-netns.sh); its
    // traces (standard error) kept in a file.
    const std::string traces = scratch / "camera.log";
    std::optional<FixtureServer> starter;
    starter.emplace(std::vector<std::string>{"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", traces,
                           VELQON_SOURCE_DIR "/tests/core/firmware/onvif/discovery/in-peer-netns.sh",
                           FIRMWARE_STARTER_BINARY, "--address", kCameraIp, "--interface", "velqon1", "--onvif",
                           "8080", "--rtsp", "554", "--discovery", "3702", "--user", kUser, "--password", kPassword,
                           "--media", scratch / "in.h264", "--dir", scratch / "camera"});
    ASSERT_EQ(starter->ready(), "rtsp=554 onvif=8080 discovery=3702");

    HubCopy hub;
    const int port = closedLoopbackPort();
    HubProcess run(hub, {"-l", "127.0.0.1:" + std::to_string(port), "-p", hub.dir().path().string()},
                   hub.dir().path().string(), {"VELQON_CONSOLE=1", "VELQON_DISCOVERY_INTERFACES=velqon0"});
    ASSERT_TRUE(coreReady(run, 60)) << run.err();
    webtest::Page page(static_cast<unsigned short>(port));
    ASSERT_TRUE(page.open());
    ASSERT_EQ(linkAccountFromPage(page, run), "OK") << run.err();

    // Found by its probe answer: the make, the ONVIF port of its XAddrs, its endpoint, and the
    // login of the account's record at that address.
    MYJson::Value listed;
    ASSERT_TRUE(eventually(
        [&] {
            page.send(pageCommand("getHubInfo"));
            listed = listedAt(jsonFromString(pageReplyTo(page, run, "getHubInfoCallback", 10)["result"].asString()),
                              kCameraIp);
            return listed["brand"].asString() == "velqon";
        },
        60))
        << jsonToString(listed) << run.err();
    EXPECT_EQ(listed["port"].asInt(), 8080);
    EXPECT_EQ(listed["username"].asString(), kUser);
    EXPECT_TRUE(std::regex_match(listed["uuid"].asString(), std::regex("urn:uuid:[-0-9a-f]{36}")))
        << listed["uuid"].asString();

    // The stream query through the ONVIF listener: its one profile, whose stream the hub played
    // from 554 (Digest, the starter's challenge) before answering.
    MYJson::Value args(MYJson::objectValue);
    args["ipAddress"] = kCameraIp;
    args["port"] = 8080;
    args["username"] = kUser;
    args["password"] = kPassword;
    page.send(pageCommand("getONVIFCameraStreams", args));
    const MYJson::Value reply = pageReplyTo(page, run, "getONVIFCameraStreamsCallback", 120);
    ASSERT_TRUE(reply.isObject()) << run.err();
    ASSERT_EQ(reply["error"].asString(), "") << run.err();
    const MYJson::Value data = jsonFromString(reply["result"].asString());
    ASSERT_EQ(data["streams"].size(), 1u) << reply["result"].asString();
    const MYJson::Value& stream = data["streams"][0];
    EXPECT_EQ(stream["Token"].asString(), "Profile_token1");
    EXPECT_EQ(stream["VideoProtocol"].asString(), "rtsp");
    EXPECT_EQ(stream["VideoPort"].asInt(), 554);
    EXPECT_EQ(stream["VideoPath"].asString(), "/live");
    // The hub's session on 554: challenged for Digest, then its PLAY answered (the traces are
    // whole once the starter has ended).
    starter.reset();
    const std::string said = streamtest::readWholeFile(traces);
    const size_t challenge = said.find("RTSP/1.0 401 Unauthorized");
    ASSERT_NE(challenge, std::string::npos) << said.substr(0, 4000);
    EXPECT_NE(said.find("WWW-Authenticate: Digest", challenge), std::string::npos);
    EXPECT_NE(said.find("RTP-Info: url=rtsp://10.77.0.2:554/live/trackID=0", challenge), std::string::npos)
        << said.substr(0, 4000);
    EXPECT_EQ(said.find(kPassword), std::string::npos) << "the camera's traces show no password";
}

}  // namespace
