// Live view through the real hub program when packets go missing: four page viewers started
// together (whose start-up bursts lose packets) each decode nearly every frame the camera made,
// and a viewer whose link loses 2 % of the packets still decodes nearly all of them, never
// falls to the key-frame rate and is at the camera's rate again soon after the loss ends.
// In the network namespace the test runs in.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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
using std::chrono::seconds;

const std::string kAuthCode = "481516";
constexpr int kFps = 15;
// What the hub logs when a viewer's video goes to key frames only.
const std::string kKeyFramesOnlyLine = "key frames only:";

class HubLiveViewLoss : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(cameraaccount::startWithCamera(server, rtsp, hub, port, run));
    }

    // The fewest frames decoded within any `spanMs` between `fromMs` and `toMs` (in 250 ms steps).
    static size_t fewestWithin(const std::vector<stamped::Stamp>& stamps, uint32_t fromMs, uint32_t toMs,
                               uint32_t spanMs) {
        size_t fewest = SIZE_MAX;
        for (uint32_t at = fromMs; static_cast<int32_t>(toMs - (at + spanMs)) >= 0; at += 250)
            fewest = std::min(fewest, stamped::decodedBetween(stamps, at, at + spanMs).size());
        return fewest;
    }

    TestCloudServer server{registrationServiceOptions()};
    RtspCamera rtsp{{"--stamped", "--shared", "--fps", std::to_string(kFps), "--gop", std::to_string(kFps),
                     "--width", "1280", "--height", "720"}};
    HubCopy hub;
    int port = 0;
    std::unique_ptr<HubProcess> run;
};

TEST_F(HubLiveViewLoss, FourViewersStartedTogether_EachDecodesTheCamerasFrames) {
    stamped::Viewer a(port), b(port), c(port), d(port);
    const std::vector<stamped::Viewer*> viewers{&a, &b, &c, &d};
    ASSERT_TRUE(stamped::watchTogether(*run, viewers, kAuthCode)) << run->err();
    ASSERT_TRUE(stamped::firstFrames(*run, viewers, seconds(30), seconds(1)))
        << "a viewer without a stamped frame\n" << run->err();

    stamped::collect(*run, viewers, Clock::now() + seconds(15));
    for (size_t i = 0; i < viewers.size(); ++i) {
        const stamped::Figures figures = stamped::figuresOf(viewers[i]->stamps);
        EXPECT_GE(figures.madePerSecond, 0.95 * kFps) << "viewer " << i << ": " << figures.text();
        EXPECT_GE(figures.share(), 0.95) << "viewer " << i << ": " << figures.text();
        std::printf("viewer %zu: %s\n", i, figures.text().c_str());
    }
    EXPECT_EQ(run->err().find(kKeyFramesOnlyLine), std::string::npos) << run->err();
    EXPECT_FALSE(run->ended());
}

TEST_F(HubLiveViewLoss, TwoPercentLossOnTheViewersLink_StillDecoded_BackAtTheCamerasRateWhenItEnds) {
    stamped::Viewer viewer(port);
    const std::vector<stamped::Viewer*> viewers{&viewer};
    ASSERT_TRUE(stamped::watchTogether(*run, viewers, kAuthCode)) << run->err();
    ASSERT_TRUE(stamped::firstFrames(*run, viewers, seconds(30), seconds(1))) << run->err();

    viewer.process.writeLine("LOSS 0.02");
    const uint32_t lossFrom = stamped::wallMs();
    stamped::collect(*run, viewers, Clock::now() + seconds(15));
    const uint32_t lossTo = stamped::wallMs();
    viewer.process.writeLine("LOSS 0");
    stamped::collect(*run, viewers, Clock::now() + seconds(5));
    const uint32_t cleanTo = stamped::wallMs();

    const stamped::Figures lossy = stamped::figuresOf(stamped::decodedBetween(viewer.stamps, lossFrom, lossTo));
    EXPECT_GE(lossy.madePerSecond, 0.95 * kFps) << lossy.text();
    EXPECT_GE(lossy.share(), 0.90) << "under loss: " << lossy.text();
    // The key-frame rate is one frame a second: no 5 s stretch may come near it.
    const size_t fewest = fewestWithin(viewer.stamps, lossFrom, lossTo, 5000);
    EXPECT_GE(fewest, static_cast<size_t>(5 * kFps / 2)) << "frames in the sparsest 5 s under loss";
    // Within 5 s of the loss ending, the camera's rate again.
    const stamped::Figures clean = stamped::figuresOf(stamped::decodedBetween(viewer.stamps, cleanTo - 2500, cleanTo));
    EXPECT_GE(clean.share(), 0.95) << "after the loss: " << clean.text();
    EXPECT_EQ(run->err().find(kKeyFramesOnlyLine), std::string::npos) << run->err();
    std::printf("under 2%% loss: %s; sparsest 5 s: %zu frames; after it: %s\n", lossy.text().c_str(), fewest,
                clean.text().c_str());
    EXPECT_FALSE(run->ended());
}

}  // namespace
