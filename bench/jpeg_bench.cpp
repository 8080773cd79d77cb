// The snapshot path: a 1920x1080 JPEG decoded with the automatic reduction (to
// 960x540), then encoded again. Run on several threads, the one process-wide JPEG lock
// shows as flat total throughput. Beside each, libjpeg-turbo's TurboJPEG API doing the
// same (scaled decode to RGB, quality-90 4:2:0 encode, the same DCT) in the same run, on
// as many threads with no lock: frames per second, target at least 0.9 on one thread; on
// eight the ratio shows what the lock costs (no target: the lock is kept on purpose). The
// one-thread rows with targets are timed in pairs (BM_PairedOneThread): run one after the
// other, the two sides had met different spells of the machine (1.00 in one full run, 0.87 in
// the next, the code unchanged).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/CameraFrame.h"
#include "bench/ProcessUsage.h"
#include "bench/RatioReport.h"
#include "core/foundation/JpegUtils.h"

namespace {

const std::vector<unsigned char>& frameJpeg() { return benchframe::jpeg(); }

// Decodes the frame at scale num/denom (num -1: the automatic reduction); the caller frees.
unsigned char* decodeFrame(int num, int denom, int* width, int* height) {
    const std::vector<unsigned char>& jpeg = frameJpeg();
    unsigned char* pixels = nullptr;
    unsigned long size = 0;
    if (!JPGDecode(jpeg.data(), jpeg.size(), &pixels, &size, width, height, false, num, denom)) std::abort();
    return pixels;
}

// One frame through the project's path: decoded at scale num/denom, then encoded again when
// `encode`.
void projectFrame(int num, int denom, bool encode) {
    int width = 0, height = 0;
    unsigned char* pixels = decodeFrame(num, denom, &width, &height);
    if (encode) {
        unsigned char* out = nullptr;
        unsigned long length = 0;
        if (!imageDataToJPG(pixels, width, height, false, &out, &length)) std::abort();
        benchmark::DoNotOptimize(length);
        std::free(out);
    }
    std::free(pixels);
}

void BM_Decode1080pAutoThenEncode(benchmark::State& state) {
    frameJpeg();
    for (auto _ : state) projectFrame(-1, 0, true);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decode1080pAutoThenEncode)->Threads(1)->Threads(8)->UseRealTime();

void BM_Decode1080p(benchmark::State& state, int num, int denom) {
    frameJpeg();
    for (auto _ : state) projectFrame(num, denom, false);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Decode1080p, automatic, -1, 0)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode1080p, full, 1, 1);

// TurboJPEG's decode at scale num/denom into a buffer of its own, then (when `encode`) its
// quality-90 encode of the pixels.
class Turbo {
public:
    Turbo(int num, int denom, bool encode)
        : m_scale{num, denom},
          m_width(TJSCALED(benchframe::kWidth, m_scale)),
          m_height(TJSCALED(benchframe::kHeight, m_scale)),
          m_encode(encode) {}
    ~Turbo() {
        tjDestroy(m_encoder);
        tjDestroy(m_decoder);
    }
    void frame() {
        const std::vector<unsigned char>& jpeg = frameJpeg();
        auto* pixels = static_cast<unsigned char*>(std::malloc(size_t(m_width) * m_height * 3));
        if (tjDecompress2(m_decoder, jpeg.data(), jpeg.size(), pixels, m_width, 0, m_height, TJPF_RGB, 0) != 0)
            std::abort();
        if (m_encode) {
            unsigned char* out = nullptr;
            unsigned long length = 0;
            if (tjCompress2(m_encoder, pixels, m_width, 0, m_height, TJPF_RGB, &out, &length, TJSAMP_420, 90, 0) != 0)
                std::abort();
            benchmark::DoNotOptimize(length);
            tjFree(out);
        }
        std::free(pixels);
    }

private:
    tjhandle m_decoder = tjInitDecompress();
    tjhandle m_encoder = tjInitCompress();
    const tjscalingfactor m_scale;
    const int m_width, m_height;
    const bool m_encode;
};

void turbo(benchmark::State& state, int num, int denom, bool encode) {
    frameJpeg();
    Turbo side(num, denom, encode);
    for (auto _ : state) side.frame();
    state.SetItemsProcessed(state.iterations());
}

void BM_TurboDecodeHalfThenEncode(benchmark::State& state) { turbo(state, 1, 2, true); }
BENCHMARK(BM_TurboDecodeHalfThenEncode)->Threads(1)->Threads(8)->UseRealTime();
void BM_TurboDecode(benchmark::State& state, int num, int denom) { turbo(state, num, denom, false); }
BENCHMARK_CAPTURE(BM_TurboDecode, half, 1, 2)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_TurboDecode, full, 1, 1);

// A frame of each side in turn, which goes first alternating, each on the thread's CPU clock:
// argument 0 the automatic decode and encode (TurboJPEG at half scale), 1 the automatic decode,
// 2 the full-scale decode. "ratio" is TurboJPEG's time over the project's.
void BM_PairedOneThread(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const bool encode = kind == 0, full = kind == 2;
    frameJpeg();
    Turbo reference(1, full ? 1 : 2, encode);
    auto project = [&] { projectFrame(full ? 1 : -1, full ? 1 : 0, encode); };
    auto turboFrame = [&] { reference.frame(); };
    // Both warmed alike before the first timed turn.
    project();
    turboFrame();
    double projectSeconds = 0, turboSeconds = 0;
    for (auto _ : state) procusage::timeInTurn(state.iterations(), project, turboFrame, projectSeconds, turboSeconds);
    state.counters["ratio"] = projectSeconds > 0 ? turboSeconds / projectSeconds : 0;
}
BENCHMARK(BM_PairedOneThread)->Arg(0)->Arg(1)->Arg(2)->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
    // Frames per second of both sides (the threads' sum on eight).
    const struct {
        const char* label;
        const char* project;
        const char* reference;
    } pairs[] = {{"decode (automatic) and encode", "BM_Decode1080pAutoThenEncode", "BM_TurboDecodeHalfThenEncode"},
                 {"decode (automatic)", "BM_Decode1080p/automatic", "BM_TurboDecode/half"}};
    std::vector<benchratio::Ratio> ratios;
    auto paired = [](int kind) {
        return benchratio::medianOf("BM_PairedOneThread/" + std::to_string(kind) + "/min_time:1.000#ratio");
    };
    int kind = 0;
    for (const auto& pair : pairs) {
        ratios.push_back({std::string(pair.label) + " / TurboJPEG, 1 thread(s)", "", "", 0.9, false, paired(kind++)});
        ratios.push_back({std::string(pair.label) + " / TurboJPEG, 8 thread(s)", "", "", 0.0, false,
                          benchratio::counterRatio(pair.project + std::string("/real_time/threads:8"),
                                                   pair.reference + std::string("/real_time/threads:8"),
                                                   "items_per_second")});
    }
    ratios.push_back({"decode (full) / TurboJPEG, 1 thread", "", "", 0.9, false, paired(2)});
    return benchratio::runWithRatios(argc, argv, ratios);
}
