// The hub program started while the cloud is unreachable: a hub that was signed in once
// records its camera from the plan its last run kept, and once the cloud answers again it
// signs in and records on without a gap.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/stream/VideoFormat.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/LinkedHub.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/programs/velqon-hub/netns/StoredClips.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace {

namespace fs = std::filesystem;

using namespace cameraaccount;
using namespace storedclips;

// The camera sends 25 frames a second, a key frame every 25.
constexpr int64_t kFrameMs = 40;
constexpr int64_t kKeyFrameMs = 1000;
// Record times are the camera's own clock, which steps by exactly one frame: between two
// records that follow each other at most one key-frame interval of frames may be missing
// (one step of a frame more), and times are kept in whole milliseconds.
constexpr int64_t kLongestStepMs = kKeyFrameMs + kFrameMs + 1;

TEST(HubStartedOffline, RecordsFromTheKeptPlanAndOnThroughTheSignIn) {
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    RtspCamera rtsp({"--shared", "--frames", "100000", "--width", "320", "--height", "240", "--fps", "25", "--gop",
                     "25"});
    setUp(server, rtsp);

    LinkedHub hub;
    ASSERT_TRUE(hub.startRecording());
    ASSERT_EQ(kill(hub.run->pid(), SIGTERM), 0);
    ASSERT_EQ(hub.run->exitCode(20), 0) << hub.run->err();

    // A power cut during an internet outage: the hub starts and the cloud is not there.
    Json::Value refuse;
    refuse["accept"] = "refuse";
    ASSERT_TRUE(server.setBehaviour("all", refuse));
    const std::vector<fs::path> before = filesIn(hub.storage() / "storage");
    const std::unique_ptr<HubProcess> second = hub.startProgram(closedLoopbackPort());
    HubProcess& run = *second;
    ASSERT_TRUE(coreReady(run, 60)) << run.err();
    ASSERT_TRUE(run.read(20, [&] { return !filesIn(hub.cache()).empty(); }))
        << "nothing recorded while the cloud is unreachable\n"
        << run.err();
    const fs::path first = filesIn(hub.cache())[0];
    std::error_code error;
    ASSERT_TRUE(run.read(10, [&] { return fs::file_size(first, error) > kHeaderBlockBytes && !error; }))
        << "no key frame reached the clip\n" << run.err();
    const auto began = std::chrono::steady_clock::now();
    run.read(5);

    // The cloud is back: the hub signs in with its kept token, the cloud's replies replace
    // the kept plan, and the camera's recording goes on through all of it.
    Json::Value normal;
    normal["accept"] = "normal";
    const size_t back = server.eventCount();
    ASSERT_TRUE(server.setBehaviour("all", normal));
    ASSERT_TRUE(serviceFrame(server, run, 0x12, 60, back)) << "the hub never signed in\n" << run.err();
    ASSERT_TRUE(serviceFrame(server, run, 0x24, 20, back))
        << "the signed-in hub never asked for its cameras\n" << run.err();
    // Time for the answers to take the kept plan's place, and for a camera stream restarted
    // by them to show as a gap.
    run.read(6);
    ASSERT_FALSE(run.ended()) << run.err();
    const int64_t recordedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    ASSERT_EQ(run.exitCode(20), 0) << run.err();

    // Every clip of this run, in the order recorded: one clock runs through them all.
    std::vector<fs::path> clips;
    for (const fs::path& clip : filesIn(hub.storage() / "storage"))
        if (std::find(before.begin(), before.end(), clip) == before.end()) clips.push_back(clip);
    std::sort(clips.begin(), clips.end());
    ASSERT_FALSE(clips.empty());
    EXPECT_EQ(clips[0].filename(), first.filename());
    std::vector<uint32_t> times;
    for (const fs::path& clip : clips) {
        const streamtest::StoredFile file = readClip(clip);
        ASSERT_TRUE(file.errors.empty()) << clip.filename() << ": " << file.errors[0];
        const std::vector<uint32_t> own = videoTimes(file);
        times.insert(times.end(), own.begin(), own.end());
    }
    ASSERT_FALSE(times.empty());
    int64_t longest = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        // Equal times are allowed: a session may begin with the camera's parameter sets as a
        // packet of their own at the key frame's time.
        ASSERT_GE(times[i], times[i - 1]) << "record " << i << " of " << clips.size() << " clips goes back";
        longest = std::max<int64_t>(longest, int64_t{times[i]} - times[i - 1]);
    }
    EXPECT_LE(longest, kLongestStepMs) << clips.size() << " clips\n" << run.err();
    // ... and on to the stop, which finished the clip being recorded: the test saw the first
    // key frame on disk up to one 200 ms read of the output late.
    EXPECT_GE(int64_t{times.back()} - times.front(), recordedMs - kKeyFrameMs - 250);
}

}  // namespace
