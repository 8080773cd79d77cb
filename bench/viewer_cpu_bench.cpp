// What each live viewer of one 1080p camera costs the real velqon-hub program in CPU: 1, 4
// and 16 page viewers (the project's aiortc viewer, each through a page of its own and past
// the access check) decode the camera's live track. The reference, in the same run: a bare
// GStreamer pipeline reading the same camera (rtspsrc, depayloader, parser) and sending its
// H.264 through a tee to a queue, the hub's payloader chain and a webrtcbin per viewer, to
// the same kind of viewers. This program runs itself as that sender (--bare-sender <url>).
// Each side's CPU time is summed over all its threads from /proc over a fixed window; per
// viewer is (with N viewers - with none) / N. Target: the hub's per-viewer CPU at most 1.5
// times the bare pipeline's. Fails when a viewer does not receive the camera's frames.
// Runs in a network namespace of its own (the test cloud service takes the deployment's
// fixed registration port; WebRTC peers need a namespace).

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BareWebrtc.h"
#include "bench/InNetns.h"
#include "bench/ProcessUsage.h"
#include "bench/RatioReport.h"
#include "tests/programs/velqon-hub/netns/PeerFlood.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFps = 15;
// A window is read in slices; its figure is their median, so a one-off burst of the hub's
// own (a clip finished, a snapshot) does not count as the viewers' cost.
constexpr int kSlices = 5;
constexpr double kSliceSeconds = 2;
constexpr double kSettleSeconds = 2;
constexpr double kTarget = 1.5;
constexpr int kViewerCounts[] = {1, 4, 16};
// A viewer that decodes less than this share of the camera's rate does not keep up.
constexpr double kKeptUp = 0.5;
// Every decoded frame gets its line.
constexpr int kFramesShown = 1 << 30;
bool g_failed = false;

// ---- The bare sender (this program run with --bare-sender <camera url>) ----

// Reads "OFFER <json>" lines on its input and answers each with "ANSWER <json>" (or
// "REFUSED") for a new branch behind the tee; prints "READY" once the camera's video flows.
int bareSender(const std::string& url) {
    gst_init(nullptr, nullptr);
    const std::string launch = "rtspsrc location=" + url +
                               " protocols=tcp latency=0 ! rtph264depay ! h264parse ! tee name=t allow-not-linked=true";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    if (!pipeline) {
        std::fprintf(stderr, "bare sender: %s\n", error ? error->message : "no pipeline");
        return 1;
    }
    GstElement* tee = gst_bin_get_by_name(GST_BIN(pipeline), "t");
    std::promise<void> flowing;
    GstPad* teeSink = gst_element_get_static_pad(tee, "sink");
    gst_pad_add_probe(
        teeSink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer promise) {
            static_cast<std::promise<void>*>(promise)->set_value();
            return GST_PAD_PROBE_REMOVE;
        },
        &flowing, nullptr);
    gst_object_unref(teeSink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (flowing.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "bare sender: no video from %s\n", url.c_str());
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);

    for (std::string line; std::getline(std::cin, line) && line.rfind("OFFER ", 0) == 0;) {
        const auto offer = net::parseDescriptionJson(line.substr(6));
        const auto choice = offer ? net::chooseH264(offer->sdp) : std::nullopt;
        // A leaky queue: a branch still negotiating never holds the tee up.
        GstElement* branch =
            choice ? gst_parse_bin_from_description(
                         ("queue leaky=downstream ! " + barewebrtc::sendChain(*choice, "w")).c_str(), TRUE, nullptr)
                   : nullptr;
        if (!branch) {
            std::printf("REFUSED\n");
            std::fflush(stdout);
            continue;
        }
        gst_bin_add(GST_BIN(pipeline), branch);
        GstElement* webrtc = gst_bin_get_by_name(GST_BIN(branch), "w");
        barewebrtc::sendOnly(webrtc, *choice);
        gst_element_sync_state_with_parent(branch);
        const std::string answer = barewebrtc::answer(webrtc, offer->sdp);
        // Video into the branch once it is negotiated.
        GstPad* out = gst_element_request_pad_simple(tee, "src_%u");
        GstPad* in = gst_element_get_static_pad(branch, "sink");
        gst_pad_link(out, in);
        gst_object_unref(in);
        gst_object_unref(out);
        std::printf("ANSWER %s\n", answer.c_str());
        std::fflush(stdout);
        gst_object_unref(webrtc);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(tee);
    gst_object_unref(pipeline);
    return 0;
}

// ---- The two senders as the bench drives them ----

// The count a viewer's last "VIDEO <count>" line gave; its other lines are read and dropped.
void readFrames(ViewerProcess& viewer, int& frames) {
    for (std::string line = viewer.readLine(std::chrono::milliseconds(2)); !line.empty();
         line = viewer.readLine(std::chrono::milliseconds(2)))
        if (line.rfind("VIDEO ", 0) == 0) frames = std::stoi(line.substr(6));
}

class Sender {
public:
    virtual ~Sender() = default;
    virtual pid_t pid() = 0;
    // Connects `count` more viewers, each asking for the camera; false when one did not.
    virtual bool addViewers(int count) = 0;
    // The consoles drained, the pages answering, the viewers' frame counts read.
    virtual void keep() = 0;
    virtual std::vector<ViewerProcess*> viewers() = 0;

    // Keeps the sender going for `seconds`.
    void keepFor(double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) keep();
    }
    // Waits (up to 30 s) until every viewer has decoded a frame.
    bool allDecoding() {
        const auto until = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            keep();
            if (std::all_of(m_frames.begin(), m_frames.end(), [](int n) { return n > 0; })) return true;
            if (Clock::now() > until) return false;
        }
    }
    std::vector<int>& frames() { return m_frames; }

protected:
    void readAllFrames() {
        const std::vector<ViewerProcess*> all = viewers();
        m_frames.resize(all.size());
        for (size_t i = 0; i < all.size(); ++i) readFrames(*all[i], m_frames[i]);
    }

private:
    std::vector<int> m_frames;
};

// The hub program with the camera, its viewers each on a page of their own.
class HubSender : public Sender {
public:
    explicit HubSender(const RtspCamera& camera) : m_server(registrationServiceOptions()) {
        cameraaccount::startWithCamera(m_server, camera, m_hub, m_port, m_run);
    }
    bool started() { return m_run && !::testing::Test::HasFatalFailure(); }
    // The camera is read: its local recording has begun.
    bool reading() {
        const auto cache = m_hub.dir().path() / "hub-files" / "local_storage" / "cache";
        return m_run->read(60, [&] { return !cameraaccount::filesIn(cache).empty(); });
    }
    HubProcess& run() { return *m_run; }

    pid_t pid() override { return m_run->pid(); }
    bool addViewers(int count) override {
        const size_t first = m_viewers.size();
        for (int i = 0; i < count; ++i) m_viewers.push_back(std::make_unique<peerflood::Viewer>(m_port, kFramesShown));
        for (size_t i = first; i < m_viewers.size(); ++i) {
            m_pages.push_back(m_viewers[i].get());
            if (!peerflood::connect(*m_run, *m_viewers[i], "cpu-viewer-" + std::to_string(i))) return false;
        }
        return true;
    }
    void keep() override {
        peerflood::keepPages(*m_run, m_pages);
        readAllFrames();
    }
    std::vector<ViewerProcess*> viewers() override {
        std::vector<ViewerProcess*> all;
        for (auto& viewer : m_viewers) all.push_back(&viewer->process);
        return all;
    }

private:
    TestCloudServer m_server;
    HubCopy m_hub;
    int m_port = 0;
    std::unique_ptr<HubProcess> m_run;
    std::vector<std::unique_ptr<peerflood::Viewer>> m_viewers;
    std::vector<peerflood::Viewer*> m_pages;
};

// This program as the bare sender, its viewers signalling through it.
class BareSender : public Sender {
public:
    explicit BareSender(const RtspCamera& camera)
        : m_sender({std::filesystem::read_symlink("/proc/self/exe").string(), "--bare-sender", camera.url()}) {}
    bool reading() { return m_sender.readLineStarting("READY", std::chrono::seconds(40)) == "READY"; }

    pid_t pid() override { return m_sender.processId(); }
    bool addViewers(int count) override {
        const size_t first = m_viewers.size();
        for (int i = 0; i < count; ++i)
            m_viewers.push_back(std::make_unique<ViewerProcess>(std::vector<std::string>{
                "/usr/bin/python3", VELQON_SOURCE_DIR "/tests/net/webrtc/netns/aiortc_viewer.py",
                std::to_string(kFramesShown), "frames"}));
        for (size_t i = first; i < m_viewers.size(); ++i) {
            const std::string offer = m_viewers[i]->readLineStarting("OFFER ");
            if (offer.empty()) return failed("made no offer");
            m_sender.writeLine(offer);
            const std::string answer = m_sender.readLine(std::chrono::seconds(30));
            if (answer.rfind("ANSWER ", 0) != 0) return failed("got no answer");
            m_viewers[i]->writeLine(answer);
            if (m_viewers[i]->readLineStarting("OPEN") != "OPEN") return failed("did not connect");
        }
        return true;
    }
    void keep() override {
        readAllFrames();
        if (m_viewers.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<ViewerProcess*> viewers() override {
        std::vector<ViewerProcess*> all;
        for (auto& viewer : m_viewers) all.push_back(viewer.get());
        return all;
    }

private:
    static bool failed(const char* why) {
        std::fprintf(stderr, "bare sender: a viewer %s\n", why);
        return false;
    }

    ViewerProcess m_sender;
    std::vector<std::unique_ptr<ViewerProcess>> m_viewers;
};

// One window: the sender's CPU as a share of one core, and the slowest viewer's frame rate.
struct Window {
    double corePercent = 0;
    double slowestFps = 0;
    std::map<std::string, double> byThreadName;  // % of a core
};

// The thread names that took the most of a window, busiest first.
std::string busiestThreads(const Window& window, size_t most) {
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [name, percent] : window.byThreadName) rows.emplace_back(percent, name);
    std::sort(rows.rbegin(), rows.rend());
    std::string text;
    for (size_t i = 0; i < rows.size() && i < most; ++i) {
        char row[96];
        std::snprintf(row, sizeof row, "%s%s %.2f", i ? ", " : "", rows[i].second.c_str(), rows[i].first);
        text += row;
    }
    return text;
}

Window measure(Sender& sender) {
    const std::vector<int> framesBefore = sender.frames();
    const procusage::Usage before = procusage::usageOf(sender.pid());
    const auto began = Clock::now();
    std::vector<double> slices;
    procusage::Usage last = before;
    for (int i = 0; i < kSlices; ++i) {
        const auto sliceBegan = Clock::now();
        sender.keepFor(kSliceSeconds);
        procusage::Usage now = procusage::usageOf(sender.pid());
        const double sliceSeconds = std::chrono::duration<double>(Clock::now() - sliceBegan).count();
        slices.push_back(100.0 * static_cast<double>(procusage::cpuNsBetween(last, now)) / 1e9 / sliceSeconds);
        last = std::move(now);
    }
    const procusage::Usage& after = last;
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    Window window;
    std::sort(slices.begin(), slices.end());
    window.corePercent = slices[slices.size() / 2];
    for (const auto& [tid, now] : after.perThread) {
        const double ns = static_cast<double>(procusage::cpuNsSince(before, tid, now));
        window.byThreadName[now.name] += 100.0 * ns / 1e9 / seconds;
    }
    window.slowestFps = kFps;
    for (size_t i = 0; i < framesBefore.size(); ++i)
        window.slowestFps = std::min(window.slowestFps, (sender.frames()[i] - framesBefore[i]) / seconds);
    return window;
}

// The sender's CPU with no viewer and then with each count of viewers: its per-viewer CPU
// (% of a core) by count as counters `prefix`_pct_per_viewer_<n>; false (with the reason on
// stderr) when viewers did not connect or did not keep up.
bool measureSide(const char* label, Sender& sender, benchmark::State& state, const std::string& prefix) {
    sender.keepFor(kSettleSeconds);
    const Window idle = measure(sender);
    state.counters[prefix + "_pct_idle"] = idle.corePercent;
    std::printf("%-26s no viewer: %6.2f %% of a core\n", label, idle.corePercent);
    std::printf("%-26s   busiest threads (%% of a core): %s\n", label, busiestThreads(idle, 6).c_str());
    int connected = 0;
    for (const int count : kViewerCounts) {
        if (!sender.addViewers(count - connected)) {
            std::fprintf(stderr, "%s: viewer %d of %d did not connect\n", label, connected + 1, count);
            return false;
        }
        connected = count;
        if (!sender.allDecoding()) {
            std::fprintf(stderr, "%s: not all of %d viewers decoded a frame in 30 s\n", label, count);
            return false;
        }
        sender.keepFor(kSettleSeconds);
        const Window busy = measure(sender);
        const double perViewer = (busy.corePercent - idle.corePercent) / count;
        state.counters[prefix + "_pct_per_viewer_" + std::to_string(count)] = perViewer;
        std::printf("%-26s %2d viewers: %6.2f %% of a core, %5.2f %% per viewer, slowest viewer %4.1f frames/s\n",
                    label, count, busy.corePercent, perViewer, busy.slowestFps);
        if (count == kViewerCounts[std::size(kViewerCounts) - 1])
            std::printf("%-26s   busiest threads (%% of a core): %s\n", label, busiestThreads(busy, 6).c_str());
        std::fflush(stdout);
        if (busy.slowestFps < kKeptUp * kFps) {
            std::fprintf(stderr, "%s: with %d viewers one decoded only %.1f frames/s of the camera's %d\n", label,
                         count, busy.slowestFps, kFps);
            return false;
        }
    }
    return true;
}

void BM_ViewerCpu(benchmark::State& state) {
    for (auto _ : state) {
        RtspCamera camera({"--shared", "--frames", "100000000", "--fps", std::to_string(kFps), "--gop",
                           std::to_string(kFps), "--width", "1920", "--height", "1080"});
        bool measured = false;
        {
            HubSender hub(camera);
            if (!hub.started() || !hub.reading()) {
                std::fprintf(stderr, "the hub did not start or read the camera\n");
            } else {
                measured = measureSide("hub", hub, state, "hub");
                if (!measured) std::fprintf(stderr, "%s\n", hub.run().err().c_str());
            }
        }
        if (measured) {
            BareSender bare(camera);
            if (!bare.reading()) {
                std::fprintf(stderr, "the bare sender did not read the camera\n");
                measured = false;
            } else {
                measured = measureSide("bare webrtcbin pipeline", bare, state, "bare");
            }
        }
        if (!measured) {
            g_failed = true;
            state.SkipWithError("viewers did not get the camera's frames");
        }
    }
}
BENCHMARK(BM_ViewerCpu)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--bare-sender") return bareSender(argv[2]);
    if (!runInNetns(argc, argv)) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<benchratio::Ratio> ratios;
    for (const int count : kViewerCounts) {
        const std::string counter = "_pct_per_viewer_" + std::to_string(count);
        ratios.push_back({std::to_string(count) + " viewers: hub / bare pipeline CPU per viewer", "", "", kTarget,
                          true, [counter](const benchratio::Recorder& runs) {
                              const std::string run = "BM_ViewerCpu/iterations:1/repeats:1#";
                              const double hub = runs.median(run + "hub" + counter);
                              const double bare = runs.median(run + "bare" + counter);
                              return hub > 0 && bare > 0 ? hub / bare : 0.0;
                          }});
    }
    const int status = benchratio::runWithRatios(argc, argv, ratios);
    return status != 0 || g_failed ? 1 : status;
}
