// The hub program stopped in the middle of a clip, in order (SIGTERM, a service stop) or
// outright (kill -9): after the next start the clip is in storage/ with its index row, every
// frame of it decodes, it lasts as long as it was recorded, and the cloud hears of it once.

#include <gtest/gtest.h>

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
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/StreamDecoder.h"
#include "tests/support/TestCloudServer.h"

namespace {

namespace fs = std::filesystem;

using namespace cameraaccount;
using namespace storedclips;

// The camera sends 25 frames a second, a key frame every 25.
constexpr int64_t kKeyFrameMs = 1000;
// The test sees the first key frame on disk up to one 200 ms read of the hub's output late,
// and a span of records leaves out the last frame's 40 ms.
constexpr int64_t kToleranceMs = 250;

struct Stop {
    const char* name;
    int signal;
    double intoClip;  // seconds of the clip recorded before the signal
    // The orderly stop finishes the clip itself. After kill -9 the next start keeps it as far
    // as its last key-frame unit: up to one more key-frame interval of its tail is lost.
    bool orderly;
};

class HubStop : public testing::TestWithParam<Stop> {};

TEST_P(HubStop, TheClipBeingRecordedIsKeptIndexedWholeAndAnnouncedOnce) {
    const Stop& stop = GetParam();
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    RtspCamera rtsp({"--shared", "--frames", "100000", "--width", "320", "--height", "240", "--fps", "25", "--gop",
                     "25"});
    setUp(server, rtsp);

    LinkedHub hub;
    const fs::path storage = hub.storage();
    const size_t since = server.eventCount();
    fs::path cut;
    int64_t recordedMs = 0;
    {
        ASSERT_TRUE(hub.startRecording());
        HubProcess& run = *hub.run;
        cut = filesIn(hub.cache())[0];
        std::error_code error;
        ASSERT_TRUE(run.read(10, [&] { return fs::file_size(cut, error) > kHeaderBlockBytes && !error; }))
            << "no key frame reached the clip\n" << run.err();
        const auto began = std::chrono::steady_clock::now();
        run.read(stop.intoClip);
        ASSERT_EQ(filesIn(hub.cache()), std::vector<fs::path>{cut}) << "the clip ended early\n" << run.err();
        recordedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                         .count();
        ASSERT_EQ(kill(run.pid(), stop.signal), 0);
        if (stop.orderly) {
            ASSERT_EQ(run.exitCode(20), 0) << run.err();
            // Finished by the stop, not left to the next start (which indexes any stored file).
            EXPECT_TRUE(fs::exists(storage / "storage" / cut.filename())) << run.err();
            EXPECT_TRUE(indexRow(storage / "info", cut.filename().string()).found);
        } else {
            ASSERT_TRUE(eventually([&] { return run.ended(); }, 10));
            ASSERT_TRUE(fs::exists(cut));
        }
    }

    const std::unique_ptr<HubProcess> second = hub.startProgram(closedLoopbackPort());
    HubProcess& run = *second;
    ASSERT_TRUE(coreReady(run, 60)) << run.err();
    const fs::path kept = storage / "storage" / cut.filename();
    ASSERT_TRUE(run.read(20, [&] { return fs::exists(kept); }))
        << "not kept: " << filesIn(storage / "cache").size() << " in cache/, " << filesIn(storage / "storage").size()
        << " in storage/\n"
        << run.err();
    EXPECT_FALSE(fs::exists(cut));

    const IndexRow row = indexRow(storage / "info", cut.filename().string());
    ASSERT_TRUE(row.found) << "no index row for " << cut.filename();
    EXPECT_EQ(row.cameraId, kCamera);
    EXPECT_EQ(row.size, static_cast<int64_t>(fs::file_size(kept)));

    const streamtest::StoredFile file = readClip(kept);
    ASSERT_TRUE(file.errors.empty()) << file.errors[0];
    const std::vector<uint32_t> times = videoTimes(file);
    ASSERT_GE(times.size(), 25u * 8) << "the camera sends 25 frames a second";
    const std::string annexB = streamtest::exportAnnexB(file.header, file.records);
    EXPECT_EQ(streamtest::decodedFrames((hub.copy.dir().path() / "clip.h264").string(), annexB),
              static_cast<int>(times.size()));
    const int64_t lastingMs = int64_t{times.back()} - times.front();
    EXPECT_LE(lastingMs, recordedMs + kKeyFrameMs + kToleranceMs);
    EXPECT_GE(lastingMs, recordedMs - (stop.orderly ? 1 : 2) * kKeyFrameMs - kToleranceMs);
    // The row holds whole seconds: of the first and the last key frame, or for a recovered
    // clip the second in its name and its last write.
    EXPECT_NEAR(row.end - row.start, lastingMs, kKeyFrameMs + 1000 + kToleranceMs);

    // Told to the cloud once, after the next sign-in with the kept token: a notice queued by
    // the ending process would never have left it.
    Json::Value match;
    match["event"] = "frame";
    match["cmd"] = 0x57;
    match["json"]["fileName"] = cut.filename().string();
    const std::optional<Json::Value> notice = serviceEvent(server, run, match, 60, since);
    ASSERT_TRUE(notice) << "the clip was never announced\n" << run.err();
    EXPECT_EQ((*notice)["json"]["cameraId"].asInt(), kCamera);
    EXPECT_EQ((*notice)["json"]["endTime"].asInt64() - (*notice)["json"]["startTime"].asInt64(), row.end - row.start);
    run.read(5);
    EXPECT_EQ(server.events(match, since).size(), 1u);
    EXPECT_FALSE(run.ended());
}

INSTANTIATE_TEST_SUITE_P(Stops, HubStop,
                         testing::Values(Stop{"Sigterm", SIGTERM, 30, true}, Stop{"Kill", SIGKILL, 15, false}),
                         [](const testing::TestParamInfo<Stop>& info) { return std::string(info.param.name); });

}  // namespace
