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

#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "tests/net/web/WebClient.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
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

}  // namespace
