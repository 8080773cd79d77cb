// The hub program recording a camera that other clients join: the camera shares one stream
// and starts its clock again whenever a client starts playing it (the stand-in rewinds its
// pipeline). Two clients join and leave during the first clip; the clip still holds a
// minute of video, every frame of it decodes, and its notice tells the same minute.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/KZBUtils.h"
#include "core/stream/VideoFormat.h"
#include "tests/net/web/WebClient.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/LinkedHub.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/StreamDecoder.h"
#include "tests/support/TestCloudServer.h"

namespace {

namespace fs = std::filesystem;

using namespace cameraaccount;

TEST(HubSharedCamera, ClientsJoiningAndLeavingLeaveAMinuteInTheClipAndItsNotice) {
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    RtspCamera rtsp({"--shared", "--rewind-on-join", "--frames", "1000000", "--width", "320", "--height", "240"});
    setUp(server, rtsp);

    LinkedHub hub;
    ASSERT_TRUE(hub.startRecording());
    HubProcess& run = *hub.run;

    // Another viewer copies the stream for 8 s, twice, while the hub reads on.
    for (int join = 0; join < 2; ++join) {
        run.read(12);
        std::string err;
        std::atomic<int> status{-2};
        std::thread viewer([&] {
            status = streamtest::runProgram("ffmpeg", {"-v", "error", "-timeout", "5000000", "-rtsp_transport", "tcp",
                                                       "-i", rtsp.url(), "-t", "8", "-c", "copy", "-f", "null", "-"},
                                            nullptr, &err);
        });
        run.read(30, [&] { return status != -2; });
        viewer.join();
        EXPECT_EQ(status, 0) << err;
    }

    Json::Value match;
    match["json"]["cameraId"] = kCamera;
    const std::optional<Json::Value> notice = serviceFrame(server, run, 0x57, 180, 0, match);
    ASSERT_TRUE(notice) << "no clip finished\n" << run.err();
    const Json::Value& clip = (*notice)["json"];
    const int64_t noticed = clip["endTime"].asInt64() - clip["startTime"].asInt64();
    EXPECT_GE(noticed, 55000);
    EXPECT_LE(noticed, 65000);

    const fs::path kept = hub.storage() / "storage" / clip["fileName"].asString();
    ASSERT_TRUE(fs::exists(kept)) << kept;
    const streamtest::StoredFile file =
        streamtest::decodeStoredFile(streamtest::readWholeFile(kept.string()), KZBUtils::HexStringtoString(kServerKeyHex),
                                     KZBUtils::HexStringtoString(kCameraKeyHex));
    EXPECT_TRUE(file.errors.empty()) << file.errors[0];
    std::vector<streamtest::Record> video;
    for (const auto& record : file.records)
        if (record.type != FRAME_TYPE_AUDIO) video.push_back(record);
    ASSERT_GT(video.size(), 1u);
    const int64_t recorded = static_cast<int64_t>(video.back().time) - video.front().time;
    EXPECT_GE(recorded, 55000);
    EXPECT_LE(recorded, 65000);
    EXPECT_LE(std::abs(recorded - noticed), 2000) << "video " << recorded << " ms, notice " << noticed << " ms";
    // 25 frames a second; the joins cost none.
    EXPECT_GE(video.size(), 25u * 55);
    const std::string annexB = streamtest::exportAnnexB(file.header, video);
    EXPECT_EQ(streamtest::decodedFrames((hub.copy.dir().path() / "clip.h264").string(), annexB),
              static_cast<int>(video.size()));
    EXPECT_FALSE(run.ended());
}

}  // namespace
