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
#include "tests/programs/velqon-hub/netns/RecordingAccount.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/StreamDecoder.h"
#include "tests/support/TestCloudServer.h"

namespace {

namespace fs = std::filesystem;

const std::string kAiortcViewer = VELQON_SOURCE_DIR "/tests/net/webrtc/netns/aiortc_viewer.py";
using namespace recordingaccount;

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
    MYJson::Value login(MYJson::objectValue);
    login["username"] = "owner@example.test";
    login["password"] = "hunter2-test";
    login["authCode"] = "481516";
    page.send(pageCommand("linkAccount", login));
    const MYJson::Value linked = pageReplyTo(page, run, "linkAccountCallback", 50);
    ASSERT_EQ(linked["result"].asString(), "OK") << run.err();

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
