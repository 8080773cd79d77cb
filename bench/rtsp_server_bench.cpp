// The camera firmware's RTSP server: CPU per client with ffmpeg clients copying a 1080p stream
// for 20 s through the firmware starter (in this process, so its CPU is this process's), against
// GStreamer's RTSP server (tests/support/rtspcamera, `--file`) serving the same video to as many
// clients in the same run; and a 400 KB key frame packetised against memcpy of it.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ProcessUsage.h"
#include "bench/RatioReport.h"
#include "core/firmware/rtsp/Rtsptask.h"
#include "tests/support/FirmwareStarter.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"

extern char** environ;

namespace {

// Four clients, not eight: the camera buffer's layout fixes four local reader slots (2-5),
// shared with the HLS and GET_VIDEO readers, and a fifth reader takes slot 5 over and ends the
// connection that held it. Eight would need a decision to give the buffer more slots.
constexpr int kClients = 4;
constexpr int kSeconds = 20;
constexpr size_t kKeyFrameBytes = 400 * 1000;

// in.h264 (Annex B with delimiters) and in.aac (8 kHz mono ADTS) for the starter, camera.mkv
// (the same H.264, looped past 20 s) for the reference; in a tmpfs folder removed at the end.
struct Sample {
    Sample() {
        std::string pattern = "/dev/shm/velqon-bench-rtsp-server-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no tmpfs folder");
        folder = pattern;
        streamtest::runProgram(
            "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=10", "-f",
                       "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=10", "-map", "0:v", "-c:v",
                       "libx264", "-preset", "veryfast", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-x264-params",
                       "aud=1:scenecut=0", "-f", "h264", folder + "/in.h264", "-map", "1:a", "-c:a", "aac", "-b:a",
                       "32k", "-f", "adts", folder + "/in.aac"});
        streamtest::runProgram("ffmpeg", {"-v", "error", "-y", "-stream_loop", "2", "-framerate", "25", "-i",
                                          folder + "/in.h264", "-c", "copy", folder + "/camera.mkv"});
        if (!std::filesystem::exists(folder + "/camera.mkv")) throw std::runtime_error("ffmpeg made no sample");
    }
    ~Sample() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
};

// `count` clients copying `url` for kSeconds; the CPU seconds `pid` spent meanwhile, per client.
double cpuPerClient(pid_t pid, const std::string& url, int count) {
    const procusage::Usage before = procusage::usageOf(pid);
    std::vector<pid_t> clients;
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-v",   "error", "-rtsp_transport", "tcp", "-i", url,
                                      "-t",     std::to_string(kSeconds), "-c", "copy", "-f", "null", "-"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t child = -1;
        if (posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0) clients.push_back(child);
    }
    for (pid_t child : clients) waitpid(child, nullptr, 0);
    const procusage::Usage after = procusage::usageOf(pid);
    return static_cast<double>(after.cpuNs - before.cpuNs) / 1e9 / count;
}

void BM_PacketiseKeyFrame(benchmark::State& state) {
    Rtsptask task(-1, nullptr);
    std::string unit(kKeyFrameBytes, 'k');
    unit[0] = 0x65;
    const auto* bytes = reinterpret_cast<const uint8_t*>(unit.data());
    // What the sender does with a key frame's slice, short of the socket write.
    const Rtsptask::PacketSink sink = [](const std::string& packet) {
        benchmark::DoNotOptimize(packet.data());
        return true;
    };
    for (auto _ : state) {
        benchmark::DoNotOptimize(task.packetiseVideoFrame(bytes, unit.size(), 90000, sink));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kKeyFrameBytes));
}
BENCHMARK(BM_PacketiseKeyFrame);

void BM_CopyKeyFrame(benchmark::State& state) {
    std::vector<char> from(kKeyFrameBytes, 'k'), to(kKeyFrameBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kKeyFrameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kKeyFrameBytes));
}
BENCHMARK(BM_CopyKeyFrame);

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    // A filtered run times the packetiser alone.
    if (!benchratio::hasFlag(std::vector<char*>(argv, argv + argc), "--benchmark_filter")) {
        const Sample sample;
        ScratchDir dir;
        FirmwareStarterOptions options;
        options.rtsp = 0;
        options.user = "u";
        options.password = "p";
        options.media = sample.folder + "/in.h264";
        options.dir = dir.path().string();
        options.maxConnections = kClients;
        double ours = 0, reference = 0;
        {
            FirmwareStarter starter(options);
            ours = cpuPerClient(getpid(), "rtsp://u:p@127.0.0.1:" + std::to_string(starter.rtspPort()) + "/live",
                                kClients);
        }
        {
            FixtureServer camera({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/rtspcamera/rtsp_camera.py",
                                  "--file", sample.folder + "/camera.mkv"});
            reference = cpuPerClient(camera.pid(), camera.ready(), kClients);
        }
        const double ratio = reference > 0 ? ours / reference : 0;
        std::printf("%d clients, %d s of 1080p: RTSP server %.3f CPU s per client (video and audio), "
                    "GStreamer's RTSP server %.3f (video)\n",
                    kClients, kSeconds, ours, reference);
        std::printf("  CPU per client / reference %.2f   target <= 1.00  %s\n", ratio,
                    ratio > 0 && ratio <= 1.0 ? "meets" : "misses");
        std::printf("  (%d clients, not 8: the camera buffer has four local reader slots)\n", kClients);
    }
    return benchratio::runWithRatios(
        argc, argv, {{"400 KB key frame packetised / memcpy of it", "BM_PacketiseKeyFrame", "BM_CopyKeyFrame", 0.25}});
}
