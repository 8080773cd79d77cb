// The live track through the real hub program keeps up with its camera: over a minute a page
// viewer (the project's aiortc viewer) decodes nearly every frame a 15 and a 30 fps camera
// made, and its last frame is less than a second behind the camera. In the network namespace
// the test runs in.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/programs/velqon-hub/netns/StampedViewer.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace {

using stamped::Clock;

const std::string kAuthCode = "481516";
constexpr auto kWindow = std::chrono::seconds(60);

class HubTrackRate : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        const std::string fps = std::to_string(GetParam());
        rtsp = std::make_unique<RtspCamera>(std::vector<std::string>{
            "--stamped", "--shared", "--fps", fps, "--gop", fps, "--width", "320", "--height", "240"});
        ASSERT_NO_FATAL_FAILURE(cameraaccount::startWithCamera(server, *rtsp, hub, port, run));
    }

    TestCloudServer server{registrationServiceOptions()};
    std::unique_ptr<RtspCamera> rtsp;
    HubCopy hub;
    int port = 0;
    std::unique_ptr<HubProcess> run;
};

TEST_P(HubTrackRate, AMinuteOfTrackCarriesTheCamerasFrames_LessThanASecondBehind) {
    const int fps = GetParam();
    stamped::Viewer viewer(port);
    const std::vector<stamped::Viewer*> viewers{&viewer};
    ASSERT_TRUE(stamped::watchTogether(*run, viewers, kAuthCode)) << run->err();
    ASSERT_TRUE(stamped::firstFrames(*run, viewers, std::chrono::seconds(30), std::chrono::seconds(2)))
        << "no stamped frame on the track\n" << run->err();

    stamped::collect(*run, viewers, Clock::now() + kWindow);
    const uint32_t endMs = stamped::wallMs();
    ASSERT_GT(viewer.stamps.size(), 1u) << run->err();

    const stamped::Figures figures = stamped::figuresOf(viewer.stamps);
    const uint32_t behindMs = endMs - viewer.stamps.back().madeMs;
    const std::string text = figures.text() + ", last frame " + std::to_string(behindMs) + " ms behind";
    // The camera itself kept its rate, or the count below would prove nothing about it.
    EXPECT_GE(figures.madePerSecond, 0.95 * fps) << text;
    EXPECT_GE(figures.share(), 0.95) << text;
    EXPECT_LT(behindMs, 1000u) << text << "\n" << run->err();
    EXPECT_FALSE(run->ended());
    std::printf("%d fps: %s\n", fps, text.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cameras, HubTrackRate, ::testing::Values(15, 30),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "fps";
                         });

}  // namespace
