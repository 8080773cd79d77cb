// The hub program end to end: linked from its page to an account of the test cloud service
// whose one camera (GStreamer's RTSP server) records to the local disk, it records a clip
// that is finished when the camera drops and decodes frame by frame, and the project's
// aiortc viewer, signalling through the local page, decodes the camera's live video. All
// in the network namespace the test runs in.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/stream/VideoFormat.h"
#include "tests/net/web/WebClient.h"
#include "tests/net/webrtc/netns/ViewerProcess.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/StreamDecoder.h"
#include "tests/support/TestCloudServer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCamera = 901;
const std::string kServerKeyHex = "4f1e2d3c4b5a69788796a5b4c3d2e1f0";
const std::string kCameraKeyHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f4";
const std::string kAiortcViewer = VELQON_SOURCE_DIR "/tests/net/webrtc/netns/aiortc_viewer.py";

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
    const Json::Value camera = accountCamera(kCamera, "porch", port, parameters);
    ASSERT_TRUE(setAccountWithCamera(server, camera, kServerKeyHex, kCameraKeyHex));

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

TEST(HubRecordAndView, ACameraRecordsToDiskAndItsLiveVideoReachesAViewerThroughThePage) {
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    RtspCamera rtsp({"--shared", "--frames", "100000"});
    setUpAccount(server, rtsp);

    HubCopy hub;
    const int port = closedLoopbackPort();
    const fs::path storage = hub.dir().path() / "hub-files" / "local_storage";
    HubProcess run(hub, {"-l", "127.0.0.1:" + std::to_string(port), "-p", hub.dir().path().string(), "-r", "0MB"},
                   hub.dir().path().string(), {"VELQON_CONSOLE=1"});
    ASSERT_TRUE(coreReady(run, 60)) << run.err();
    webtest::Page page(static_cast<unsigned short>(port));
    ASSERT_TRUE(page.open());
    ASSERT_EQ(linkAccountFromPage(page, run), "OK") << run.err();

    // The camera's stream goes into a clip of the local store.
    ASSERT_TRUE(run.read(60, [&] { return !filesIn(storage / "cache").empty(); })) << run.err();

    // The viewer offers through the page, asking for the camera; the hub answers there.
    ViewerProcess viewer({"/usr/bin/python3", kAiortcViewer, "0", "frames"});
    ASSERT_TRUE(viewer.started());
    const std::string offer = viewer.readLineStarting("OFFER ");
    ASSERT_FALSE(offer.empty());
    MYJson::Value ask(MYJson::objectValue);
    ask["command"] = 13;
    ask["action"] = "ASK_ANSWER";
    ask["addr_id"] = 0xFFFFFFFFu;
    ask["src"] = "page-viewer";
    ask["dest"] = "";
    ask["desc"] = offer.substr(6);
    ask["camera_id"] = kCamera;
    page.send(jsonToString(ask));
    const MYJson::Value answer = pageReplyTo(page, run, "ASK_OFFER", 30);
    ASSERT_TRUE(answer["desc"].isString()) << run.err();
    viewer.writeLine("ANSWER " + answer["desc"].asString());
    bool decoded = false;
    for (int i = 0; i < 300 && !decoded; ++i) {
        run.read(0.05);
        decoded = !viewer.readLineStarting("VIDEO ", std::chrono::milliseconds(100)).empty();
    }
    EXPECT_TRUE(decoded) << "the viewer decoded no live frame\n" << run.err();
    viewer.writeLine("QUIT");

    // The camera drops: its clip is finished into the store, and every frame in it decodes.
    rtsp.kill();
    ASSERT_TRUE(run.read(60, [&] { return !filesIn(storage / "storage").empty(); })) << run.err();
    const std::vector<fs::path> clips = filesIn(storage / "storage");
    const streamtest::StoredFile file =
        streamtest::decodeStoredFile(streamtest::readWholeFile(clips[0].string()),
                                     KZBUtils::HexStringtoString(kServerKeyHex),
                                     KZBUtils::HexStringtoString(kCameraKeyHex));
    EXPECT_TRUE(file.errors.empty()) << file.errors[0];
    size_t videoRecords = 0;
    for (const auto& record : file.records) videoRecords += record.type != FRAME_TYPE_AUDIO;
    ASSERT_GT(videoRecords, 10u);
    const std::string annexB = streamtest::exportAnnexB(file.header, file.records);
    EXPECT_EQ(streamtest::decodedFrames((hub.dir().path() / "clip.h264").string(), annexB),
              static_cast<int>(videoRecords));
    EXPECT_FALSE(run.ended());
}

}  // namespace
