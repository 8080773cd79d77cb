// The camera stream client pulling a real camera: the RTSP stand-in serving a 10 s 1080p
// H.264 Matroska file from tmpfs.
//
// BM_PullVsFfmpegCopy: one client pulls it (filter, encipherment, 4 viewers that count, local
// recording into a store on tmpfs); then `ffmpeg -rtsp_transport tcp -i <url> -c copy -f null -`
// pulls the same stream. "ratio" is the client's CPU time over ffmpeg's; target at most 1.
//
// BM_ThirtyTwoCameras: 32 clients at once on one shared stream of the stand-in for 8 s. "core_pct_per_camera"
// is the process's CPU time per camera as a share of one core (target under 1);
// "first_header_ms" the slowest client's first header to its viewers; "stop_ms" the longest
// stopAll until its thread ended (target under 200).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/StreamBenchSupport.h"
#include "core/account/AccountData.h"
#include "core/storage/LocalStorageStreamStore.h"
#include "core/stream/EncryptVideoClient.h"
#include "core/stream/StreamRecordingStore.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RtspCamera.h"

namespace {

using namespace std::chrono_literals;
const std::string kKey = "0123456789abcdef";

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The 1080p file, made once per run.
const std::string& servedFile(const std::string& folder) {
    static std::string file;
    if (file.empty()) {
        file = folder + "/camera.mkv";
        streamtest::runProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25",
                                          "-t", "10", "-c:v", "libx264", "-preset", "veryfast", "-g", "25",
                                          "-pix_fmt", "yuv420p", file});
    }
    return file;
}

// The client's outputs for one benchmark: counting viewers and a store on tmpfs, installed
// for its life.
struct Outputs {
    Outputs() {
        AccountData::getInstance()->setCameraKey(kKey);
        StreamRecordingStore::install(&adapter);
        PeerSender::install(&peers);
    }
    ~Outputs() {
        PeerSender::install(nullptr);
        StreamRecordingStore::install(nullptr);
    }
    TmpfsStore tmpfs{kKey};
    LocalStorageStreamStore adapter{tmpfs.store.get()};
    CountingPeers peers;
};

std::unique_ptr<EncryptVideoClient> startClient(const std::string& url, uint32_t camera, int viewers) {
    auto client = std::make_unique<EncryptVideoClient>(url, 0, camera, false, false);
    client->init();
    client->m_bPeerMode = true;
    for (int i = 0; i < viewers; ++i) client->peerStart(0x5000000u + static_cast<uint32_t>(i));
    client->startLocalRecording();
    client->start();
    return client;
}

void BM_PullVsFfmpegCopy(benchmark::State& state) {
    Outputs out;
    TmpfsStore& tmpfs = out.tmpfs;
    RtspCamera camera({"--file", servedFile(tmpfs.folder)});
    double project = 0, reference = 0;
    for (auto _ : state) {
        const double before = cpuSeconds(RUSAGE_SELF);
        auto client = startClient(camera.url(), 7, 4);
        while (!client->isThreadFinished()) std::this_thread::sleep_for(20ms);
        project += cpuSeconds(RUSAGE_SELF) - before;
        client->stopAll();
        tmpfs.dropKept();
        const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
        streamtest::runProgram("ffmpeg",
                               {"-v", "error", "-rtsp_transport", "tcp", "-i", camera.url(), "-c", "copy", "-f", "null", "-"});
        reference += cpuSeconds(RUSAGE_CHILDREN) - childBefore;
    }
    state.counters["client_cpu_s"] = project / static_cast<double>(state.iterations());
    state.counters["ffmpeg_cpu_s"] = reference / static_cast<double>(state.iterations());
    state.counters["ratio"] = reference > 0 ? project / reference : 0;
}

void BM_ThirtyTwoCameras(benchmark::State& state) {
    constexpr int kCameras = 32;
    Outputs out;
    TmpfsStore& tmpfs = out.tmpfs;
    CountingPeers& peers = out.peers;
    RtspCamera camera({"--file", servedFile(tmpfs.folder), "--shared"});
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(peers.m_lock);
            peers.firstHeader.clear();
        }
        const auto started = std::chrono::steady_clock::now();
        const double before = cpuSeconds(RUSAGE_SELF);
        std::vector<std::unique_ptr<EncryptVideoClient>> clients;
        for (int i = 0; i < kCameras; ++i) clients.push_back(startClient(camera.url(), 100u + i, 1));
        std::this_thread::sleep_for(8s);
        const double cpu = cpuSeconds(RUSAGE_SELF) - before;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::chrono::steady_clock::duration firstHeader{};
        {
            std::lock_guard<std::mutex> lock(peers.m_lock);
            for (const auto& [id, at] : peers.firstHeader) firstHeader = std::max(firstHeader, at - started);
            state.counters["cameras_with_header"] = static_cast<double>(peers.firstHeader.size());
        }
        std::chrono::steady_clock::duration longestStop{};
        for (auto& client : clients) {
            const auto stopAt = std::chrono::steady_clock::now();
            client->stopAll();
            client->waitForThreadEnd();
            longestStop = std::max(longestStop, std::chrono::steady_clock::now() - stopAt);
        }
        state.counters["core_pct_per_camera"] = 100.0 * cpu / wall / kCameras;
        state.counters["first_header_ms"] = std::chrono::duration<double, std::milli>(firstHeader).count();
        state.counters["stop_ms"] = std::chrono::duration<double, std::milli>(longestStop).count();
        tmpfs.dropKept();
    }
}

}  // namespace

BENCHMARK(BM_PullVsFfmpegCopy)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThirtyTwoCameras)->Iterations(1)->Unit(benchmark::kMillisecond);
