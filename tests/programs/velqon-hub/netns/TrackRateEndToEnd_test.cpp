// The live track through the real hub program keeps up with its camera: over a minute a page
// viewer (the project's aiortc viewer) decodes nearly every frame a 15 and a 30 fps camera
// made, and its last frame is less than a second behind the camera. The camera draws its
// frame number and the wall-clock time into each picture, so the count is against the frames
// it really made, not its nominal rate. In the network namespace the test runs in.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/net/web/WebClient.h"
#include "tests/net/webrtc/netns/ViewerProcess.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kAiortcViewer = VELQON_SOURCE_DIR "/tests/net/webrtc/netns/aiortc_viewer.py";
const std::string kAuthCode = "481516";
constexpr auto kWindow = std::chrono::seconds(60);

// The wall clock in ms, cut to 32 bits as the camera's stamp and the viewer's lines carry it.
uint32_t wallMs() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// One decoded frame: the camera's number and time for it, and when the viewer decoded it.
struct Stamp {
    uint32_t frame = 0;
    uint32_t madeMs = 0;
    uint32_t decodedMs = 0;
};

class HubTrackRate : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        const std::string fps = std::to_string(GetParam());
        rtsp = std::make_unique<RtspCamera>(std::vector<std::string>{
            "--stamped", "--shared", "--fps", fps, "--gop", fps, "--width", "320", "--height", "240"});
        ASSERT_NO_FATAL_FAILURE(cameraaccount::startWithCamera(server, *rtsp, hub, port, run));
    }

    // The viewer offers through its page naming the camera and passes the access check.
    bool watch(ViewerProcess& viewer, webtest::Page& page) {
        if (!page.open() || !viewer.started()) return false;
        const std::string offer = viewer.readLineStarting("OFFER ");
        if (offer.empty()) return false;
        page.send(cameraaccount::pageOffer("rate-viewer", offer));
        const MYJson::Value answer = pageReplyTo(page, *run, "ASK_OFFER", 30);
        if (!answer["desc"].isString()) return false;
        viewer.writeLine("ANSWER " + answer["desc"].asString());
        if (viewer.readLineStarting("OPEN") != "OPEN") return false;
        viewer.writeLine(cameraaccount::accessCheckLine(kAuthCode, 1));
        return true;
    }

    // The viewer's stamp lines until `until`, the hub's console drained meanwhile and the page
    // answering the hub's pings (a page that does not is closed with its sessions).
    void collect(ViewerProcess& viewer, webtest::Page& page, Clock::time_point until, std::vector<Stamp>& stamps) {
        while (Clock::now() < until) {
            run->read(0.002);
            boost::beast::error_code error;
            page.read(error, 0.002);
            const std::string line = viewer.readLine(std::chrono::milliseconds(20));
            if (line.rfind("STAMP ", 0) != 0) continue;
            Stamp stamp;
            std::istringstream(line.substr(6)) >> stamp.frame >> stamp.madeMs >> stamp.decodedMs;
            stamps.push_back(stamp);
        }
    }

    TestCloudServer server{registrationServiceOptions()};
    std::unique_ptr<RtspCamera> rtsp;
    HubCopy hub;
    int port = 0;
    std::unique_ptr<HubProcess> run;
};

TEST_P(HubTrackRate, AMinuteOfTrackCarriesTheCamerasFrames_LessThanASecondBehind) {
    const int fps = GetParam();
    ViewerProcess viewer({"/usr/bin/python3", kAiortcViewer, "0", "stamps"});
    webtest::Page page(static_cast<unsigned short>(port));
    ASSERT_TRUE(watch(viewer, page)) << run->err();

    std::vector<Stamp> warmUp;
    const auto firstBy = Clock::now() + std::chrono::seconds(30);
    while (warmUp.empty() && Clock::now() < firstBy) collect(viewer, page, Clock::now() + std::chrono::milliseconds(100), warmUp);
    ASSERT_FALSE(warmUp.empty()) << "no stamped frame on the track\n" << run->err();
    // The joining viewer's first group is behind it.
    collect(viewer, page, Clock::now() + std::chrono::seconds(2), warmUp);

    std::vector<Stamp> stamps;
    collect(viewer, page, Clock::now() + kWindow, stamps);
    const uint32_t endMs = wallMs();
    ASSERT_GT(stamps.size(), 1u) << run->err();

    std::set<uint32_t> frames;
    uint32_t worstDelay = 0, longestGap = 0;
    for (size_t i = 0; i < stamps.size(); ++i) {
        frames.insert(stamps[i].frame);
        worstDelay = std::max(worstDelay, stamps[i].decodedMs - stamps[i].madeMs);
        if (i > 0) longestGap = std::max(longestGap, stamps[i].decodedMs - stamps[i - 1].decodedMs);
    }
    const uint32_t first = *frames.begin(), last = *frames.rbegin();
    const uint32_t made = last - first + 1;
    const double madePerSecond = (last - first) * 1000.0 / (stamps.back().madeMs - stamps.front().madeMs);
    const uint32_t behindMs = endMs - stamps.back().madeMs;
    const std::string figures = "camera made " + std::to_string(made) + " frames (" + std::to_string(madePerSecond) +
                                "/s), the track carried " + std::to_string(frames.size()) + "; worst delay " +
                                std::to_string(worstDelay) + " ms, longest gap " +
                                std::to_string(longestGap) + " ms, last frame " + std::to_string(behindMs) +
                                " ms behind";
    // The camera itself kept its rate, or the count below would prove nothing about it.
    EXPECT_GE(madePerSecond, 0.95 * fps) << figures;
    EXPECT_GE(static_cast<double>(frames.size()), 0.95 * made) << figures;
    EXPECT_LT(behindMs, 1000u) << figures << "\n" << run->err();
    EXPECT_FALSE(run->ended());
    std::printf("%d fps: %s\n", fps, figures.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cameras, HubTrackRate, ::testing::Values(15, 30),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "fps";
                         });

}  // namespace
