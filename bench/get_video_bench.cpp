// The command port's GET_VIDEO sealing: ten seconds of a 4 Mbit/s camera mix (1080p-like
// video at 25 fps, a key frame every 2 s, 16 kHz AAC frames, in stream order) through the
// stream reader's packet step (VideoStreamReader::writeStreamPacket: key frames alone from a
// zero IV, the chain in whole-block runs, each message handed to an output that only counts)
// beside OpenSSL's EVP AES-128-CBC loop over the same record bytes, both timed in turn in each
// iteration. Targets: at least 0.7 of OpenSSL's throughput, and no allocation per unit in
// steady state (counted after one warming pass through the mix, which sizes the reader's
// buffers).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/CameraMix.h"
#include "bench/RatioReport.h"
#include "core/account/AccountData.h"
#include "core/firmware/camera/VideoStreamReader.h"
#include "core/stream/VideoFormat.h"

namespace {

const std::string kKey = "0123456789abcdef";

// The most allocations per unit any repetition saw; below 0 while none ran.
double g_allocationsPerUnit = -1;

// Ten seconds of about 4 Mbit/s: key frames of 60-80 KB every 2 s, other frames 14-22 KB,
// 16 kHz AAC frames of 100-300 bytes.
struct Mix : CameraMix {
    Mix() : CameraMix(4000, 250, 50, {60000, 80000}, {14000, 22000}, {100, 300}, 64) {}
};

// The reader with an output that counts what it would write.
class CountingStream : public fwcmd::VideoStreamReader {
public:
    CountingStream() : VideoStreamReader(-1, [] { return true; }) {}
    size_t written = 0;

protected:
    bool writePieces(iovec* pieces, int count) override {
        for (int i = 0; i < count; ++i) written += pieces[i].iov_len;
        return true;
    }
};

void BM_GetVideoSealingVsOpenSsl(benchmark::State& state) {
    static const Mix mix;
    AccountData::getInstance()->setCameraKey(kKey);
    auto stream = std::make_unique<CountingStream>();

    OpenSslCbcLoop reference(kKey);
    for (const t_VideoPacket& p : mix.packets) stream->writeStreamPacket(p, p.type == FRAME_TYPE_KEY);
    stream->resetIV();

    using Clock = std::chrono::steady_clock;
    Clock::duration project{}, openssl{};
    long allocations = 0;
    for (auto _ : state) {
        const long before = benchalloc::count();
        const auto t0 = Clock::now();
        for (const t_VideoPacket& p : mix.packets) stream->writeStreamPacket(p, p.type == FRAME_TYPE_KEY);
        stream->resetIV();
        const auto t1 = Clock::now();
        allocations += benchalloc::count() - before;
        reference.run(mix);
        benchmark::DoNotOptimize(reference.out());
        const auto t2 = Clock::now();
        project += t1 - t0;
        openssl += t2 - t1;
    }
    benchmark::DoNotOptimize(stream->written);
    const double total = static_cast<double>(mix.bytes) * static_cast<double>(state.iterations());
    const double projectRate = total / std::chrono::duration<double>(project).count();
    const double opensslRate = total / std::chrono::duration<double>(openssl).count();
    state.counters["project_MBps"] = projectRate / 1e6;
    state.counters["openssl_MBps"] = opensslRate / 1e6;
    state.counters["ratio"] = projectRate / opensslRate;
    const double perUnit =
        static_cast<double>(allocations) / static_cast<double>(mix.packets.size() * state.iterations());
    state.counters["allocations_per_unit"] = perUnit;
    g_allocationsPerUnit = std::max(g_allocationsPerUnit, perUnit);
    state.SetBytesProcessed(static_cast<int64_t>(mix.bytes) * state.iterations());
}

}  // namespace

BENCHMARK(BM_GetVideoSealingVsOpenSsl)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    std::vector<benchratio::Ratio> ratios{
        {"GET_VIDEO sealing / OpenSSL loop", "", "", 0.7, false,
         [](const benchratio::Recorder& runs) { return runs.median("BM_GetVideoSealingVsOpenSsl#ratio"); }}};
    const int result = benchratio::runWithRatios(argc, argv, ratios);
    if (g_allocationsPerUnit >= 0)
        std::printf("  %-52s %5.2f   target <= 0.00  %s\n", "GET_VIDEO allocations per unit (most of any run)",
                    g_allocationsPerUnit, g_allocationsPerUnit == 0 ? "meets" : "misses");
    return result;
}
