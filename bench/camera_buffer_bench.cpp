// The hub camera's buffer fed a 1080p stream at 4 Mbit/s (key frame 60-80 KB each second,
// other frames 10-20 KB at 25 fps, 8 kHz AAC frames of 100-300 B) while six readers drain
// it, beside six memcpys of the same bytes timed in the same iterations. The counter "ratio"
// is the buffer's throughput over the copies'; the target is at least 0.5. The buffer copies
// each frame once into its shared ring per stream (main and other: two here) and once out per
// reader, eight copies against six.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReport.h"
#include "core/stream/CameraServer.h"

namespace {

struct Frame {
    std::string bytes;
    bool audio;
};

std::vector<Frame> makeStream(size_t* total) {
    std::mt19937 rng(1080);
    auto between = [&](uint32_t lo, uint32_t hi) { return lo + static_cast<uint32_t>(rng() % (hi - lo + 1)); };
    std::vector<Frame> frames;
    *total = 0;
    uint32_t video = 0, audio = 0;
    for (int frame = 0; frame < 250;) {
        const bool isVideo = video <= audio;
        std::string bytes;
        if (isVideo) {
            const bool key = frame % 25 == 0;
            bytes.assign(key ? between(60000, 80000) : between(10000, 20000), '\x5A');
            const std::string head = key ? std::string("\0\0\0\x01\x67\x42\xC0\x28\0\0\0\x01\x68\xCE\x3C\x80\0\0\0\x01\x65", 21)
                                         : std::string("\0\0\0\x01\x41", 5);
            bytes.replace(0, head.size(), head);
            video += 40;
            ++frame;
        } else {
            bytes.assign(between(100, 300), '\x21');
            audio += 128;
        }
        *total += bytes.size();
        frames.push_back({std::move(bytes), !isVideo});
    }
    return frames;
}

void BM_CameraBufferVsMemcpy(benchmark::State& state) {
    size_t total = 0;
    const std::vector<Frame> frames = makeStream(&total);
    CameraServer::Destory();
    CameraServer* server = CameraServer::getInstance(0, 0x200000);
    server->motionBufferStart();
    server->remoteServerConnect();
    int slots[6] = {0, 1, 0, 0, 0, 0};
    int users[6] = {server->startRemote0GetData(), server->startRemoteGetData(), 0, 0, 0, 0};
    for (int i = 2; i < 6; ++i) users[i] = server->startGetData(&slots[i]);
    std::vector<uint8_t> data(CAMERABUFFERSIZE);
    std::vector<std::vector<uint8_t>> copies(6, std::vector<uint8_t>(CAMERABUFFERSIZE));
    PacketHeader header{};

    using Clock = std::chrono::steady_clock;
    Clock::duration buffer{}, memcpys{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (const Frame& f : frames) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(f.bytes.data());
            if (f.audio) {
                server->audioFeed(bytes, f.bytes.size());
            } else {
                server->videoFeed2(bytes, f.bytes.size(), false, true);
                server->videoFeed2(bytes, f.bytes.size(), false, false);
            }
            for (int r = 0; r < 6; ++r)
                while (server->getData(slots[r], users[r], &header, data.data(), data.size()) == 1)
                    benchmark::DoNotOptimize(data.data());
        }
        const auto t1 = Clock::now();
        for (const Frame& f : frames)
            for (auto& copy : copies) {
                std::memcpy(copy.data(), f.bytes.data(), f.bytes.size());
                benchmark::DoNotOptimize(copy.data());
            }
        const auto t2 = Clock::now();
        buffer += t1 - t0;
        memcpys += t2 - t1;
    }
    const double bytes = static_cast<double>(total) * static_cast<double>(state.iterations());
    const double bufferRate = bytes / std::chrono::duration<double>(buffer).count();
    const double memcpyRate = bytes / std::chrono::duration<double>(memcpys).count();
    state.counters["buffer_MBps"] = bufferRate / 1e6;
    state.counters["memcpy_MBps"] = memcpyRate / 1e6;
    state.counters["ratio"] = bufferRate / memcpyRate;
    CameraServer::Destory();
}

}  // namespace

// Ten repetitions, reported as mean, median and spread: the machine is usually shared.
BENCHMARK(BM_CameraBufferVsMemcpy)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    return benchratio::runWithRatios(argc, argv,
                                     {{"camera buffer / six memcpys", "", "", 0.5, false,
                                       benchratio::medianOf("BM_CameraBufferVsMemcpy/repeats:10#ratio")}});
}
