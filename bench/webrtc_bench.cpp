// Offer to first decoded frame at an aiortc viewer: the hub's peer (CreateAnswerer, then
// SendVideoSample from the first ready notice) against a bare webrtcbin pipeline of the same
// chain, fed the same way, with the same viewer and stream, in the same run. Both run inside a
// network namespace of their own (the tests' in-netns.sh), as libnice skips loopback.
// Wall time from the viewer's offer to its first decoded frame; the viewer's start is not
// counted. Target: hub / bare <= 1.10 on the medians of 10 rounds.

#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BareWebrtc.h"
#include "bench/InNetns.h"
#include "net/bridge/P2Peer.h"
#include "net/webrtc/PeerTable.h"
#include "net/webrtc/SessionText.h"
#include "tests/net/webrtc/netns/EncodedFrames.h"
#include "tests/net/webrtc/netns/PeerHarness.h"
#include "tests/net/webrtc/netns/ViewerProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 10;
constexpr double kTarget = 1.10;

std::unique_ptr<ViewerProcess> startViewer() {
    return std::make_unique<ViewerProcess>(std::vector<std::string>{
        "/usr/bin/python3", VELQON_SOURCE_DIR "/tests/net/webrtc/netns/aiortc_viewer.py", "1", "stay"});
}

// Pushes frames every 40 ms until the viewer reports its first decoded frame; false on time-out.
template <class Push>
bool pushUntilDecoded(ViewerProcess& viewer, const std::vector<AccessUnit>& frames, Push push) {
    for (size_t i = 0; i < 500; ++i) {
        const AccessUnit& unit = frames[i % frames.size()];
        push(unit);
        auto until = Clock::now() + std::chrono::milliseconds(40);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) break;
            std::string line = viewer.readLine(left);
            if (line.rfind("DECODED ", 0) == 0) return line != "DECODED 0";
        }
    }
    return false;
}

double hubRound(const std::vector<AccessUnit>& frames) {
    auto viewer = startViewer();
    std::string offer = viewer->readLineStarting("OFFER ").substr(6);
    auto start = Clock::now();
    WaitingDelegate delegate;
    auto hub = P2Peer::createAnswer(&delegate, offer, "[]");
    if (!delegate.waitFor([&] { return !delegate.descriptions.empty(); })) return -1;
    viewer->writeLine("ANSWER " + delegate.read<std::string>([&] { return delegate.descriptions.front(); }));
    if (!delegate.waitFor([&] { return delegate.readies > 0; })) return -1;
    bool decoded = pushUntilDecoded(*viewer, frames, [&](const AccessUnit& unit) {
        hub->sendVideoSample(unit.bytes.data(), static_cast<int>(unit.bytes.size()), 40, unit.isKeyFrame);
    });
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    hub.reset();
    net::waitForPeerTeardowns();
    return decoded ? seconds : -1;
}

// webrtcbin with the same chain, driven directly: no peer table, no threads of ours.
double bareRound(const std::vector<AccessUnit>& frames) {
    auto viewer = startViewer();
    std::string offerJson = viewer->readLineStarting("OFFER ").substr(6);
    auto start = Clock::now();
    auto offer = net::parseDescriptionJson(offerJson);
    auto choice = offer ? net::chooseH264(offer->sdp) : std::nullopt;
    if (!choice) return -1;
    std::string launch =
        "appsrc name=src is-live=true format=time do-timestamp=false "
        "caps=video/x-h264,stream-format=byte-stream,alignment=au ! h264parse ! " +
        barewebrtc::sendChain(*choice, "w");
    GstElement* pipeline = gst_parse_launch(launch.c_str(), nullptr);
    if (!pipeline) return -1;
    GstElement* webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "w");
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    barewebrtc::sendOnly(webrtc, *choice);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    viewer->writeLine("ANSWER " + barewebrtc::answer(webrtc, offer->sdp));
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    for (int i = 0; i < 12000 && state != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED; ++i) {
        g_object_get(webrtc, "connection-state", &state, nullptr);
        if (state != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) usleep(1000);
    }

    GstClockTime pts = GST_CLOCK_TIME_NONE;
    bool decoded = pushUntilDecoded(*viewer, frames, [&](const AccessUnit& unit) {
        if (pts == GST_CLOCK_TIME_NONE) {
            GstClock* clock = gst_element_get_clock(pipeline);
            pts = gst_clock_get_time(clock) - gst_element_get_base_time(pipeline);
            gst_object_unref(clock);
        }
        GstBuffer* buffer = gst_buffer_new_memdup(unit.bytes.data(), unit.bytes.size());
        GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = pts;
        GST_BUFFER_DURATION(buffer) = 40 * GST_MSECOND;
        if (!unit.isKeyFrame) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        pts += 40 * GST_MSECOND;
        GstFlowReturn flow;
        g_signal_emit_by_name(source, "push-buffer", buffer, &flow);
        gst_buffer_unref(buffer);
    });
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(source);
    gst_object_unref(webrtc);
    gst_object_unref(pipeline);
    return decoded ? seconds : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (!runInNetns(argc, argv)) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<AccessUnit> frames = encodedFrames(50);
    if (frames.empty()) return 1;
    std::vector<double> hub, bare;
    // Interleaved, so that a busy moment hits both alike.
    for (int round = 0; round < kRounds; ++round) {
        double h = hubRound(frames), b = bareRound(frames);
        if (h < 0 || b < 0) {
            std::fprintf(stderr, "round %d: no frame decoded (hub %.3f, bare %.3f)\n", round, h, b);
            return 1;
        }
        hub.push_back(h);
        bare.push_back(b);
        std::printf("round %2d  hub %.3f s  bare %.3f s\n", round, h, b);
    }
    double ratio = median(hub) / median(bare);
    std::printf("\noffer to first decoded frame (medians of %d): hub %.3f s, bare webrtcbin %.3f s\n", kRounds,
                median(hub), median(bare));
    std::printf("  hub / bare  %5.2f   target <= %.2f  %s\n", ratio, kTarget, ratio <= kTarget ? "meets" : "misses");
    return 0;
}
