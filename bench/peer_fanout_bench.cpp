// Fan-out cost per viewer: the peer manager's sendFrame (0x54 frames of 1.4 KB and 64 KB to the
// snapshot sessions) and sendVideoSample (1080p access units to the sessions watching a camera)
// to 1, 2, 4 and 8 ready sessions, against a bare loop of the same SendData (512-byte pieces of
// a frame built once) and SendVideoSample calls on the same peers, in the same run. The peers are
// in-process webrtcbin pairs: the hub's sessions answer bare webrtcbin viewers that offer
// recvonly H.264 and a data channel, all inside the namespace in-netns.sh makes. Calls are
// paced and timed in pairs (see pairedCalls). Target: the manager's time per viewer <= 1.15 x
// the bare loop's (speed ratio >= 0.87), at each viewer count and in the cost each added
// viewer brings. The counter "lock_us" is the manager lock's hold per frame: sendFrame's time
// less the frame's build (measured apart with the same payload).

#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/peers/PeerConn.h"
#include "app/peers/PeerManager.h"
#include "bench/InNetns.h"
#include "bench/RatioReport.h"
#include "core/cloudlink/HubFrame.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "net/bridge/P2Peer.h"
#include "net/webrtc/PeerTable.h"
#include "net/webrtc/SessionText.h"
#include "tests/net/webrtc/netns/EncodedFrames.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxViewers = 8;
constexpr uint32_t kFirstViewerAddr = 1000;
constexpr uint32_t kCamera = 1;
constexpr uint8_t kSnapshotCmd = 0x54;

// A viewer as bare webrtcbin: offers recvonly H.264 video and a data channel, and drains
// whatever arrives (video into a fakesink, data counted).
class BareViewer {
public:
    BareViewer() {
        pipeline = gst_pipeline_new(nullptr);
        webrtc = gst_element_factory_make("webrtcbin", nullptr);
        gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
        gst_bin_add(GST_BIN(pipeline), webrtc);
        g_signal_connect(webrtc, "pad-added", G_CALLBACK(onPad), this);
        GstCaps* caps = gst_caps_from_string(
            "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=96,"
            "packetization-mode=(string)1,profile-level-id=(string)42e01f");
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                              &transceiver);
        gst_caps_unref(caps);
        if (transceiver) gst_object_unref(transceiver);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        g_signal_emit_by_name(webrtc, "create-data-channel", "data", nullptr, &channel);
        if (channel) g_signal_connect(channel, "on-message-data", G_CALLBACK(onData), this);

        GstPromise* created = await("create-offer", nullptr);
        GstWebRTCSessionDescription* offer = nullptr;
        gst_structure_get(gst_promise_get_reply(created), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
        gst_promise_unref(created);
        if (!offer) return;
        gst_promise_unref(await("set-local-description", offer));
        gst_webrtc_session_description_free(offer);
        // The whole offer, candidates included: the hub's answer carries its own the same way.
        GstWebRTCICEGatheringState gathering = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        for (int i = 0; i < 10000 && gathering != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE; ++i) {
            g_object_get(webrtc, "ice-gathering-state", &gathering, nullptr);
            if (gathering != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        GstWebRTCSessionDescription* local = nullptr;
        g_object_get(webrtc, "local-description", &local, nullptr);
        if (!local) return;
        gchar* text = gst_sdp_message_as_text(local->sdp);
        offerJson = net::descriptionJson({"offer", text});
        g_free(text);
        gst_webrtc_session_description_free(local);
    }
    ~BareViewer() {
        if (channel) g_object_unref(channel);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);  // and webrtcbin with it
    }
    BareViewer(const BareViewer&) = delete;
    BareViewer& operator=(const BareViewer&) = delete;

    bool applyAnswer(const std::string& json) {
        auto answer = net::parseDescriptionJson(json);
        if (!answer) return false;
        GstSDPMessage* sdp = nullptr;
        gst_sdp_message_new_from_text(answer->sdp.c_str(), &sdp);
        GstWebRTCSessionDescription* remote = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        gst_promise_unref(await("set-remote-description", remote));
        gst_webrtc_session_description_free(remote);
        return true;
    }
    bool channelOpen() {
        if (!channel) return false;
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        g_object_get(channel, "ready-state", &state, nullptr);
        return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
    }

    std::string offerJson;
    std::atomic<uint64_t> received{0};

private:
    GstPromise* await(const char* action, gpointer argument) {
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(webrtc, action, argument, promise);
        gst_promise_wait(promise);
        return promise;
    }
    static void onPad(GstElement*, GstPad* pad, BareViewer* self) {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(self->pipeline), sink);
        gst_element_sync_state_with_parent(sink);
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
    }
    static void onData(GstWebRTCDataChannel*, GBytes* bytes, BareViewer* self) {
        if (bytes) self->received += g_bytes_get_size(bytes);
    }

    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GstWebRTCDataChannel* channel = nullptr;
};

// The hub's manager with kMaxViewers ready sessions, each answering a bare viewer.
struct FanOut {
    std::unique_ptr<PeerManager> manager;
    std::vector<std::unique_ptr<BareViewer>> viewers;
    std::vector<std::shared_ptr<PeerConn>> sessions;
    std::vector<P2Peer*> peers;
    std::vector<AccessUnit> units;

    std::atomic<int> uuids{0};
    std::mutex answersLock;
    std::map<std::string, std::string> answers;  // viewer key -> the hub's answer

    bool start() {
        PeerManager::Ports ports = PeerManager::defaultPorts();
        ports.addrId = [] { return 77u; };
        ports.iceServers = [] { return std::string("[]"); };
        ports.cameraKey = [] { return std::string("0123456789abcdef"); };
        ports.serverRsaKey = [] { return std::string(); };
        ports.newUuid = [this] { return "hub-" + std::to_string(++uuids); };
        ports.sendSignalFrame = [this](const std::string& text, uint32_t) {
            MYJson::Value message = jsonFromString(text);
            if (JsonRead::readString(message, "action") == "ASK_OFFER" && JsonRead::hasMember(message, "desc")) {
                std::lock_guard<std::mutex> lock(answersLock);
                answers[JsonRead::readString(message, "dest")] = JsonRead::readString(message, "desc");
            }
            return true;
        };
        ports.sendToPage = [](unsigned long long, const std::string&) {};
        ports.onSessionData = nullptr;
        manager = std::make_unique<PeerManager>(ports);

        for (int i = 0; i < kMaxViewers; ++i) {
            auto viewer = std::make_unique<BareViewer>();
            if (viewer->offerJson.empty()) return fail("no viewer offer");
            const std::string key = "viewer-" + std::to_string(i);
            MYJson::Value ask(MYJson::objectValue);
            ask["command"] = 13;
            ask["action"] = "ASK_ANSWER";
            ask["src"] = key;
            ask["dest"] = "";
            ask["addr_id"] = kFirstViewerAddr + static_cast<uint32_t>(i);
            ask["desc"] = viewer->offerJson;
            manager->onWebRTCEvent(jsonToString(ask), 0, kFirstViewerAddr + static_cast<uint32_t>(i));
            std::string answer;
            if (!waitUntil([&] {
                    std::lock_guard<std::mutex> lock(answersLock);
                    auto found = answers.find(key);
                    if (found != answers.end()) answer = found->second;
                    return !answer.empty();
                }))
                return fail("no hub answer");
            if (!viewer->applyAnswer(answer)) return fail("unreadable answer");
            auto session = manager->session(key);
            if (!session) return fail("no session");
            if (!waitUntil([&] { return viewer->channelOpen() && ready(*session); })) return fail("never ready");
            // Frames sent before the hub's side of the channel opened are lost: probe until one arrives.
            const uint32_t addr = kFirstViewerAddr + static_cast<uint32_t>(i);
            if (!waitUntil([&] {
                    manager->sendFrame(0x01, 1, "{}", addr, 253, nullptr);
                    return viewer->received > 0;
                }))
                return fail("no frame arrives");
            {
                PeerManager::Lock lock(*manager);
                peers.push_back(session->p2peer.get());
            }
            sessions.push_back(std::move(session));
            viewers.push_back(std::move(viewer));
        }
        units = encodedFrames(50, 1920, 1080);
        return !units.empty() || fail("no 1080p stream (x264enc missing?)");
    }
    void stop() {
        sessions.clear();
        peers.clear();
        manager.reset();
        viewers.clear();
        net::waitForPeerTeardowns();
    }

    // The first `count` sessions get the snapshot frames and the camera's samples, no other.
    void choose(int count) {
        PeerManager::Lock lock(*manager);
        for (int i = 0; i < kMaxViewers; ++i) {
            sessions[static_cast<size_t>(i)]->watchSnapshots(i < count);
            sessions[static_cast<size_t>(i)]->watchCamera(i < count ? kCamera : 0);
        }
    }

private:
    bool ready(PeerConn& session) {
        PeerManager::Lock lock(*manager);
        return session.ready;
    }
    template <class Done>
    static bool waitUntil(Done done) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    static bool fail(const char* why) {
        std::fprintf(stderr, "fan-out set-up: %s\n", why);
        return false;
    }
};

FanOut* fanOut = nullptr;

std::string snapshotFrame(size_t payloadBytes, HubFrame* frameOut = nullptr) {
    HubFrame frame;
    frame.seq = 1;
    frame.srcId = 77;
    frame.dstId = PeerSender::kServerAddrId;
    frame.cmd = kSnapshotCmd;
    frame.type = 0;
    frame.payload.assign(payloadBytes, 's');
    if (frameOut) *frameOut = frame;
    return frame.encode(253, {});
}

// Microseconds one frame's build takes (sequence, head, envelope, check byte), as sendFrame
// does it before it takes the lock.
double buildMicros(size_t payloadBytes) {
    HubFrame frame;
    snapshotFrame(payloadBytes, &frame);
    constexpr int kBuilds = 2000;
    std::string out;
    size_t sink = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kBuilds; ++i) {
        frame.encode(253, {}, out);
        sink += out.size();
    }
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kBuilds;
}

// Every call is made as the hub makes it: after a pause in which the viewers have taken what
// went before (a frame every few milliseconds, a camera's 25 samples a second). Sent back to
// back instead, a call's cost depends on how much the channels and pipelines still hold and
// on what their own threads happen to be doing, which swung the ratios threefold between runs.
// So the manager and the bare loop are timed in pairs on the wall clock, one call each,
// alternately first, and compared call by call: "speed" is the bare loop's median call over
// the manager's. VELQON_FANOUT_PAUSE_MS overrides the pause.
std::chrono::microseconds pacing() {
    static const std::chrono::microseconds length = [] {
        const char* text = std::getenv("VELQON_FANOUT_PAUSE_MS");
        return std::chrono::microseconds(text ? static_cast<long>(std::atof(text) * 1000) : 4000);
    }();
    return length;
}

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the pairs; `settle` waits before each call until what went before has been taken.
// Sets the counters manager_us, bare_us and speed.
template <class Manager, class Bare, class Settle>
void pairedCalls(benchmark::State& state, Manager manager, Bare bare, Settle settle) {
    auto timed = [&](auto call) {
        settle();
        std::this_thread::sleep_for(pacing());
        const auto start = Clock::now();
        call();
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    std::vector<double> managerTimes, bareTimes;
    bool managerFirst = true;
    for (auto _ : state) {
        double byManager = 0, byBare = 0;
        if (managerFirst) {
            byManager = timed(manager);
            byBare = timed(bare);
        } else {
            byBare = timed(bare);
            byManager = timed(manager);
        }
        managerFirst = !managerFirst;
        managerTimes.push_back(byManager);
        bareTimes.push_back(byBare);
        state.SetIterationTime(byManager / 1e6);
    }
    const double managerMedian = medianOf(managerTimes), bareMedian = medianOf(bareTimes);
    state.counters["viewers"] = static_cast<double>(state.range(0));
    state.counters["manager_us"] = managerMedian;
    state.counters["bare_us"] = bareMedian;
    state.counters["speed"] = managerMedian > 0 ? bareMedian / managerMedian : 0;
}

// 0x54 frames to the snapshot sessions: the manager's sendFrame against SendData of a frame
// built once, in 512-byte pieces. "lock_us" is the manager lock's hold per frame: the call
// less the frame's build, which comes before the lock.
void BM_Frame(benchmark::State& state) {
    const int viewers = static_cast<int>(state.range(0));
    const auto payloadBytes = static_cast<size_t>(state.range(1));
    fanOut->choose(viewers);
    const std::string payload(payloadBytes, 's');
    const std::string frame = snapshotFrame(payloadBytes);
    std::vector<uint64_t> expected;
    for (const auto& viewer : fanOut->viewers) expected.push_back(viewer->received);
    auto sent = [&] {
        for (int v = 0; v < viewers; ++v) expected[static_cast<size_t>(v)] += frame.size();
    };
    auto manager = [&] {
        fanOut->manager->sendFrame(kSnapshotCmd, 0, payload, PeerSender::kServerAddrId, 253, nullptr);
        sent();
    };
    auto bare = [&] {
        for (int v = 0; v < viewers; ++v)
            PeerConn::sendInPieces(*fanOut->peers[static_cast<size_t>(v)], frame.data(), static_cast<int>(frame.size()));
        sent();
    };
    // Every frame before has reached its viewers.
    auto settle = [&] {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        for (size_t v = 0; v < expected.size(); ++v) {
            while (fanOut->viewers[v]->received < expected[v]) {
                if (Clock::now() > deadline) return state.SkipWithError("frames did not arrive");
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    };
    pairedCalls(state, manager, bare, settle);
    state.counters["lock_us"] = std::max(0.0, state.counters["manager_us"].value - buildMicros(payloadBytes));
}

// 1080p access units to the sessions watching the camera: the manager's sendVideoSample
// against SendVideoSample on the same peers. The manager holds its lock for the whole call,
// so "manager_us" is also its hold per sample.
void BM_Video(benchmark::State& state) {
    const int viewers = static_cast<int>(state.range(0));
    fanOut->choose(viewers);
    size_t next = 0;
    const AccessUnit* unit = nullptr;
    auto manager = [&] {
        fanOut->manager->sendVideoSample(reinterpret_cast<const uint8_t*>(unit->bytes.data()),
                                         static_cast<int>(unit->bytes.size()), 40, unit->isKeyFrame, kCamera);
    };
    auto bare = [&] {
        for (int v = 0; v < viewers; ++v)
            fanOut->peers[static_cast<size_t>(v)]->sendVideoSample(unit->bytes.data(), static_cast<int>(unit->bytes.size()),
                                                                   40, unit->isKeyFrame ? 1 : 0);
    };
    // Both calls of a pair push the same unit; the pause alone lets the pipelines send it.
    auto settle = [&] {
        if (unit == nullptr || next % 2 == 0) unit = &fanOut->units[(next / 2) % fanOut->units.size()];
        ++next;
    };
    pairedCalls(state, manager, bare, settle);
}

constexpr int kSmall = 1400, kLarge = 64 * 1024, kSmallRuns = 200, kLargeRuns = 50, kVideoRuns = 100;

std::string frameRun(int viewers, int bytes) {
    return "BM_Frame/" + std::to_string(viewers) + "/" + std::to_string(bytes) +
           "/iterations:" + std::to_string(bytes == kSmall ? kSmallRuns : kLargeRuns) + "/manual_time";
}
std::string videoRun(int viewers) {
    return "BM_Video/" + std::to_string(viewers) + "/iterations:" + std::to_string(kVideoRuns) + "/manual_time";
}

// Least-squares slope of a counter's medians over 1, 2, 4 and 8 viewers; 0 when any of
// those runs is missing.
double slope(const benchratio::Recorder& recorder, const std::function<std::string(int)>& run,
             const std::string& counter) {
    std::vector<std::pair<double, double>> points;
    for (int viewers : {1, 2, 4, 8}) {
        const double value = recorder.median(run(viewers) + counter);
        if (value <= 0) return 0;
        points.emplace_back(viewers, value);
    }
    double meanX = 0, meanY = 0;
    for (auto [x, y] : points) {
        meanX += x / static_cast<double>(points.size());
        meanY += y / static_cast<double>(points.size());
    }
    double covariance = 0, variance = 0;
    for (auto [x, y] : points) {
        covariance += (x - meanX) * (y - meanY);
        variance += (x - meanX) * (x - meanX);
    }
    return covariance / variance;
}

// The cost each viewer adds, bare over manager: the slopes of the calls' median times over
// the viewer count. What the manager spends once per call (its lock, its routes) is not in it.
benchratio::Ratio perViewer(const std::string& label, std::function<std::string(int)> run) {
    return {label, "", "", 1 / 1.15, false, [run](const benchratio::Recorder& r) {
                const double bare = slope(r, run, "#bare_us"), manager = slope(r, run, "#manager_us");
                return bare > 0 && manager > 0 ? bare / manager : 0;
            }};
}

}  // namespace

int main(int argc, char** argv) {
    if (!runInNetns(argc, argv)) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    gst_init(nullptr, nullptr);
    FanOut setUp;
    if (!setUp.start()) return 1;
    fanOut = &setUp;

    // Fixed counts: each call waits for the one before, so a run of the library's choosing
    // would take minutes.
    auto* frames = benchmark::RegisterBenchmark("BM_Frame", BM_Frame);
    for (int viewers : {1, 2, 4, 8}) frames->Args({viewers, kSmall});
    frames->Iterations(kSmallRuns)->UseManualTime()->Unit(benchmark::kMicrosecond);
    auto* largeFrames = benchmark::RegisterBenchmark("BM_Frame", BM_Frame);
    for (int viewers : {1, 2, 4, 8}) largeFrames->Args({viewers, kLarge});
    largeFrames->Iterations(kLargeRuns)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Video", BM_Video)
        ->Arg(1)->Arg(2)->Arg(4)->Arg(8)
        ->Iterations(kVideoRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);

    auto speedOf = [](const std::string& run) {
        return [run](const benchratio::Recorder& r) { return r.median(run + "#speed"); };
    };
    std::vector<benchratio::Ratio> ratios;
    for (int viewers : {1, 2, 4, 8}) {
        const std::string v = std::to_string(viewers);
        for (int bytes : {kSmall, kLarge})
            ratios.push_back({"sendFrame " + std::to_string(bytes) + " B to " + v + ": manager / bare", "", "",
                              1 / 1.15, false, speedOf(frameRun(viewers, bytes))});
        ratios.push_back(
            {"sendVideoSample 1080p to " + v + ": manager / bare", "", "", 1 / 1.15, false, speedOf(videoRun(viewers))});
    }
    ratios.push_back(perViewer("sendFrame 1400 B, per viewer: manager / bare",
                               [](int viewers) { return frameRun(viewers, kSmall); }));
    ratios.push_back(perViewer("sendFrame 65536 B, per viewer: manager / bare",
                               [](int viewers) { return frameRun(viewers, kLarge); }));
    ratios.push_back(perViewer("sendVideoSample 1080p, per viewer: manager / bare", videoRun));
    const int status = benchratio::runWithRatios(argc, argv, ratios);
    fanOut = nullptr;
    setUp.stop();
    return status;
}
