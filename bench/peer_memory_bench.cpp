// What a viewer flooding the real velqon-hub program costs in memory: 64 data-channel frames
// of 32 MiB (the longest a channel takes) from one page viewer while the cloud link is down,
// so nothing takes them off the received-frame queue. The hub's resident set before the
// flood is the reference; after the flooder's session ended it must come back within 50 MB.
// Runs in a network namespace of its own (the test cloud service takes the deployment's fixed
// registration port; WebRTC peers need a namespace).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench/ProcessUsage.h"
#include "bench/InNetns.h"
#include "tests/programs/velqon-hub/netns/PeerFlood.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace {

constexpr double kTargetMb = 50;
constexpr int kFrames = 64;


}  // namespace

int main(int argc, char** argv) {
    if (!runInNetns(argc, argv)) return 1;
    TestCloudServer server(registrationServiceOptions());
    RtspCamera rtsp({"--shared", "--frames", "1000000", "--fps", "15", "--width", "320", "--height", "240"});
    HubCopy hub;
    int port = 0;
    std::unique_ptr<HubProcess> run;
    cameraaccount::startWithCamera(server, rtsp, hub, port, run);
    if (!run || ::testing::Test::HasFatalFailure()) {
        std::fprintf(stderr, "the hub did not start or sign in\n");
        return 1;
    }
    peerflood::Viewer flooder(port), bystander(port);
    if (!peerflood::connect(*run, flooder, "flooder") || !peerflood::connect(*run, bystander, "bystander") ||
        !peerflood::answers(*run, bystander, {&flooder, &bystander})) {
        std::fprintf(stderr, "the viewers did not connect\n%s\n", run->err().c_str());
        return 1;
    }
    const size_t linkedLog = run->err().size();
    server.stop();
    if (!run->read(30, [&] { return run->err().find("network disconnected", linkedLog) != std::string::npos; })) {
        std::fprintf(stderr, "the cloud link did not go down\n");
        return 1;
    }
    // Settle, the pages answering meanwhile.
    const auto settle = [&](std::chrono::seconds span) {
        const auto until = peerflood::Clock::now() + span;
        while (peerflood::Clock::now() < until) peerflood::keepPages(*run, {&flooder, &bystander});
    };
    settle(std::chrono::seconds(3));
    const double before = procusage::residentMb(run->pid());
    double peak = before;
    const int sent = peerflood::flood(*run, flooder, {&flooder, &bystander}, kFrames, std::chrono::seconds(300),
                                      [&] { peak = std::max(peak, procusage::residentMb(run->pid())); });
    settle(std::chrono::seconds(10));
    const double after = procusage::residentMb(run->pid());
    const bool alive = !run->ended() && peerflood::answers(*run, bystander, {&bystander});

    std::printf("%d frames of 32 MiB from one page viewer, cloud link down: %d sent before the session %s\n", kFrames,
                sent, peerflood::endedForAFullQueue(*run) ? "ended (full queue)" : "did not end");
    std::printf("hub RSS before (reference) %.1f MB, peak %.1f MB, 10 s after %.1f MB; other viewer %s\n", before, peak,
                after, alive ? "answered" : "NOT answered");
    std::printf("  after - reference %+.1f MB   target <= %.0f MB  %s\n", after - before, kTargetMb,
                after - before <= kTargetMb && alive ? "meets" : "misses");
    return 0;
}
