// The hub program end to end: linked from its page to an account of the test cloud service
// whose one camera is watched for people, it fetches the camera's HTTP snapshots; when the
// still scene gives way to a picture of a person, the change opens the motion window, the
// detection service judges the queued pictures with the real object detector, and its event
// push (0x41, "person") reaches the service. The account has no storage keys, so the
// snapshot upload fails and the event goes without a snapshot address. All in the network
// namespace the test runs in.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/FileOps.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/UserDefault.h"
#include "core/stream/VideoFormat.h"
#include "tests/net/web/WebClient.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/B2Fixture.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/StreamDecoder.h"
#include "tests/support/TestCloudServer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCamera = 902;
constexpr int kPictureSide = 512;
const std::string kServerKeyHex = "4f1e2d3c4b5a69788796a5b4c3d2e1f0";
const std::string kCameraKeyHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f4";

// The camera's snapshot service: the folder's "snap.jpg" as it is at each request (so the
// test changes the picture by renaming a file over it); each request adds a line to the
// folder's "fetched". Ends with its parent.
const char* const kSnapshotServer = R"(
import http.server, os, sys
folder = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from fixture_process import end_with_parent
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)
    def log_message(self, *args):
        pass
    def do_GET(self):
        with open(os.path.join(folder, "fetched"), "a") as log:
            log.write(self.path + "\n")
        super().do_GET()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("READY", server.server_address[1], flush=True)
end_with_parent()
server.serve_forever()
)";

// A kPictureSide-square JPEG made by ffmpeg from `input` (a lavfi source when `lavfi`).
bool writeJpeg(const std::string& input, bool lavfi, const fs::path& out) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
    if (lavfi) args.insert(args.end(), {"-f", "lavfi"});
    const std::string side = std::to_string(kPictureSide);
    args.insert(args.end(), {"-i", input, "-frames:v", "1", "-vf", "scale=" + side + ":" + side, "-q:v", "3",
                             out.string()});
    std::string err;
    return streamtest::runProgram("ffmpeg", args, nullptr, &err) == 0 && fs::file_size(out) > 0;
}

size_t fetchCount(const fs::path& log) {
    std::ifstream in(log);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

// The account: its one camera on this hub, with an HTTP snapshot at the fixture, watched for
// people only; its stream port is closed (the snapshots alone feed the detection).
void setUpAccount(TestCloudServer& server, int snapshotPort, int closedPort) {
    Json::Value parameters;
    parameters["cameraHubId"] = 2;
    parameters["video_protocol"] = "rtsp";
    parameters["video_url"] = "/cam";
    parameters["snapshot_url"] = "/snap.jpg";
    parameters["snapshot_port"] = snapshotPort;
    parameters["ai_motionDetect"] = true;
    parameters["ai_motion_Person"] = true;
    parameters["ai_motion_Animal"] = false;
    parameters["ai_motion_Vehicle"] = false;
    const Json::Value camera = accountCamera(kCamera, "hallway", closedPort, parameters);
    ASSERT_TRUE(setAccountWithCamera(server, camera, kServerKeyHex, kCameraKeyHex));
}

TEST(HubPersonEvent, APersonInACameraSnapshotBecomesAnEventPushAtTheCloudService) {
    std::signal(SIGPIPE, SIG_IGN);
    HubCopy hub;
    // The program reads its detection models beside itself.
    fs::create_directories(hub.dir().path() / "bin" / "hub-libs");
    fs::create_directory_symlink(VELQON_TEST_MODELS_DIR, hub.dir().path() / "bin" / "hub-libs" / "models");
    const fs::path site = hub.dir().path() / "camera-site";
    fs::create_directories(site);
    ASSERT_TRUE(writeJpeg("color=c=0x808080:s=64x64", true, site / "scene.jpg"));
    ASSERT_TRUE(writeJpeg(VELQON_TEST_SAMPLES_DIR "astronaut.png", false, site / "person.jpg"));
    fs::copy_file(site / "scene.jpg", site / "snap.jpg");
    FixtureServer camera(
        {"/usr/bin/python3", "-c", kSnapshotServer, site.string(), VELQON_SOURCE_DIR "/tests/app/shell"});

    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    setUpAccount(server, camera.port(), closedLoopbackPort());

    const int port = closedLoopbackPort();
    HubProcess run(hub, {"-l", "127.0.0.1:" + std::to_string(port), "-p", hub.dir().path().string(), "-r", "0MB"},
                   hub.dir().path().string(), {"VELQON_CONSOLE=1"});
    ASSERT_TRUE(coreReady(run, 60)) << run.err();
    webtest::Page page(static_cast<unsigned short>(port));
    ASSERT_TRUE(page.open());
    ASSERT_EQ(linkAccountFromPage(page, run), "OK") << run.err();

    // The still scene, fetched every 100 ms, raises no event: it has been served well past
    // the 2 s the motion comparison looks back before the person steps in.
    const fs::path fetched = site / "fetched";
    ASSERT_TRUE(run.read(60, [&] { return fetchCount(fetched) >= 40; })) << run.err();
    Json::Value match;
    match["json"]["MotionTag"] = "person";
    match["json"]["cameraId"] = kCamera;
    const size_t before = server.eventCount();
    EXPECT_FALSE(server.waitForFrame(0x41, 0.5, 0, match).has_value()) << "a person before anyone came";
    fs::rename(site / "person.jpg", site / "snap.jpg");

    std::optional<Json::Value> push;
    ASSERT_TRUE(run.read(60, [&] { return (push = server.waitForFrame(0x41, 0.05, before, match)).has_value(); }))
        << run.err();
    const Json::Value& body = (*push)["json"];
    EXPECT_EQ((*push)["mark"].asUInt(), 0xFEu);
    EXPECT_EQ(body["type"].asInt(), 1);
    EXPECT_FALSE(body["nopush"].asBool());
    EXPECT_FALSE(body["noemail"].asBool());
    EXPECT_GT(body["Score"].asInt(), 50);
    EXPECT_EQ(body["title"].asString(),
              "Camera hallway caught one person (" + std::to_string(body["Score"].asInt()) + "%)");
    EXPECT_FALSE(body.isMember("SnapshotUrl")) << "the account has no storage keys";
    EXPECT_FALSE(run.ended());
}

// The same person before a camera whose account keeps motion clips in B2 (a plan without
// "_const"): no clip before anyone came; the event makes its clip, which begins with the
// pre-roll's key frame, deciphers and decodes, and whose notice carries the event's time.
TEST(HubPersonEvent, APersonBeforeAMotionPlanCameraGivesTheEventsClipInB2) {
    std::signal(SIGPIPE, SIG_IGN);
    HubCopy hub;
    fs::create_directories(hub.dir().path() / "bin" / "hub-libs");
    fs::create_directory_symlink(VELQON_TEST_MODELS_DIR, hub.dir().path() / "bin" / "hub-libs" / "models");
    const fs::path site = hub.dir().path() / "camera-site";
    fs::create_directories(site);
    ASSERT_TRUE(writeJpeg("color=c=0x808080:s=64x64", true, site / "scene.jpg"));
    ASSERT_TRUE(writeJpeg(VELQON_TEST_SAMPLES_DIR "astronaut.png", false, site / "person.jpg"));
    fs::copy_file(site / "scene.jpg", site / "snap.jpg");
    FixtureServer camera(
        {"/usr/bin/python3", "-c", kSnapshotServer, site.string(), VELQON_SOURCE_DIR "/tests/app/shell"});
    RtspCamera rtsp({"--shared", "--frames", "100000", "--width", "320", "--height", "240"});

    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    B2Fixture b2;
    Json::Value credentials;
    credentials["members"]["uploadUrl"] = b2.url("ok");
    credentials["members"]["authorizationToken"] = "b2-token-motion";
    ASSERT_TRUE(server.setOverride(0xB0, credentials));
    Json::Value plan;
    plan["id"] = 42;
    plan["account_id"] = 77;
    plan["camera_id"] = kCamera;
    plan["active"] = 1;
    plan["plan"] = "velqon_camera_7d";
    plan["billing_started"] = "2024-01-01 00:00:00";
    plan["billing_expired"] = "2099-01-01 00:00:00";
    Json::Value plans;
    plans.append(plan);
    Json::Value watch;
    watch["snapshot_url"] = "/snap.jpg";
    watch["snapshot_port"] = camera.port();
    watch["ai_motionDetect"] = true;
    watch["ai_motion_Person"] = true;
    watch["ai_motion_Animal"] = false;
    watch["ai_motion_Vehicle"] = false;
    ASSERT_TRUE(setUpRtspCameraAccount(server, rtsp, kCamera, 6001, "hallway", kServerKeyHex, kCameraKeyHex, 0, plans,
                                       watch));
    const fs::path files = hub.dir().path() / "hub-files";
    {
        fs::create_directories(files);
        UserDefault settings(files.string() + "/", FileOps::system());
        ASSERT_TRUE(settings.load());
        b2.configure(&settings);
        ASSERT_TRUE(settings.save());
    }

    const int port = closedLoopbackPort();
    HubProcess run(hub, {"-l", "127.0.0.1:" + std::to_string(port), "-p", hub.dir().path().string(), "-r", "0MB"},
                   hub.dir().path().string(), {"VELQON_CONSOLE=1"});
    ASSERT_TRUE(coreReady(run, 60)) << run.err();
    webtest::Page page(static_cast<unsigned short>(port));
    ASSERT_TRUE(page.open());
    ASSERT_EQ(linkAccountFromPage(page, run), "OK") << run.err();

    const fs::path fetched = site / "fetched";
    ASSERT_TRUE(run.read(60, [&] { return fetchCount(fetched) >= 40; })) << run.err();
    Json::Value clips;
    clips["event"] = "frame";
    clips["cmd"] = 0x57;
    clips["json"]["cameraId"] = kCamera;
    EXPECT_TRUE(server.events(clips).empty()) << "a motion clip before anyone came";
    Json::Value person;
    person["json"]["MotionTag"] = "person";
    person["json"]["cameraId"] = kCamera;
    const size_t before = server.eventCount();
    fs::rename(site / "person.jpg", site / "snap.jpg");
    ASSERT_TRUE(run.read(60, [&] { return server.waitForFrame(0x41, 0.05, before, person).has_value(); }))
        << run.err();

    std::optional<Json::Value> notice;
    ASSERT_TRUE(run.read(60, [&] { return (notice = server.waitForFrame(0x57, 0.05, before, clips)).has_value(); }))
        << run.err();
    const Json::Value& clip = (*notice)["json"];
    EXPECT_GT(clip["event_time"].asUInt64(), clip["startTime"].asUInt64()) << "the pre-roll comes before the event";
    EXPECT_LE(clip["event_time"].asUInt64(), clip["endTime"].asUInt64());
    EXPECT_GE(clip["expired_time"].asUInt64(), clip["startTime"].asUInt64() + 86400000u);
    const std::string object = b2.file(clip["fileName"].asString());
    const streamtest::StoredFile file = streamtest::decodeStoredFile(
        object, KZBUtils::HexStringtoString(kServerKeyHex), KZBUtils::HexStringtoString(kCameraKeyHex));
    ASSERT_TRUE(file.errors.empty()) << file.errors[0];
    ASSERT_FALSE(file.records.empty());
    EXPECT_EQ(file.records.front().type, FRAME_TYPE_KEY) << "the clip begins with the pre-roll's key frame";
    EXPECT_GE(file.seconds.size(), 2u);
    size_t videoRecords = 0;
    for (const auto& record : file.records) videoRecords += record.type != FRAME_TYPE_AUDIO;
    const std::string annexB = streamtest::exportAnnexB(file.header, file.records);
    EXPECT_EQ(streamtest::decodedFrames((hub.dir().path() / "clip.h264").string(), annexB),
              static_cast<int>(videoRecords));
    // One clip of the event carries its time.
    size_t withTheEvent = 0;
    for (const Json::Value& each : server.events(clips))
        withTheEvent += each["json"]["event_time"].asUInt64() == clip["event_time"].asUInt64();
    EXPECT_EQ(withTheEvent, 1u);
    EXPECT_FALSE(run.ended());
}

}  // namespace
