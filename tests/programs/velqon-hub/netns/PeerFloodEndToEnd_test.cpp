// A viewer that floods the real hub program with the longest frames its data channel takes
// (64 sound answers of 32 MiB) while the cloud link is down, so nothing takes them off the
// received-frame queue: its own session ends, the hub stays up and another viewer's session
// still answers. In the network namespace the test runs in. (What the hub's memory does
// meanwhile: bench/peer_memory_bench.cpp.)

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>

#include "tests/programs/velqon-hub/netns/PeerFlood.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace {

class HubPeerFlood : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(cameraaccount::startWithCamera(server, rtsp, hub, port, run));
    }

    TestCloudServer server{registrationServiceOptions()};
    RtspCamera rtsp{{"--shared", "--frames", "1000000", "--fps", "15", "--width", "320", "--height", "240"}};
    HubCopy hub;
    int port = 0;
    std::unique_ptr<HubProcess> run;
};

TEST_F(HubPeerFlood, SixtyFourFramesOf32MiB_EndTheFloodersSessionOnly) {
    peerflood::Viewer flooder(port), bystander(port);
    ASSERT_TRUE(peerflood::connect(*run, flooder, "flooder")) << run->err();
    ASSERT_TRUE(peerflood::connect(*run, bystander, "bystander")) << run->err();
    ASSERT_TRUE(peerflood::answers(*run, bystander, {&flooder, &bystander})) << run->err();
    const size_t linkedLog = run->err().size();
    server.stop();
    ASSERT_TRUE(run->read(30, [&] { return run->err().find("network disconnected", linkedLog) != std::string::npos; }))
        << run->err();

    const int sent = peerflood::flood(*run, flooder, {&flooder, &bystander}, 64, std::chrono::seconds(120), [] {});
    ASSERT_GE(sent, 0) << "the flood did not end\n" << run->err();
    EXPECT_LT(sent, 64) << "the hub took every frame";
    EXPECT_TRUE(peerflood::endedForAFullQueue(*run)) << run->err();

    ASSERT_FALSE(run->ended());
    EXPECT_TRUE(peerflood::answers(*run, bystander, {&bystander})) << "the other viewer's session\n" << run->err();
}

}  // namespace
