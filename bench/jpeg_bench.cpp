// The snapshot path: a 1920x1080 JPEG decoded with the automatic reduction (to
// 960x540), then encoded again. Run on several threads, the one process-wide JPEG lock
// shows as flat total throughput. Beside each, libjpeg-turbo's TurboJPEG API doing the
// same (scaled decode to RGB, quality-90 4:2:0 encode, the same DCT) in the same run, on
// as many threads with no lock: frames per second, target at least 0.9 on one thread; on
// eight the ratio shows what the lock costs (no target: the lock is kept on purpose).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/CameraFrame.h"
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

void BM_Decode1080pAutoThenEncode(benchmark::State& state) {
    frameJpeg();
    for (auto _ : state) {
        int width = 0, height = 0;
        unsigned char* pixels = decodeFrame(-1, 0, &width, &height);
        unsigned char* out = nullptr;
        unsigned long length = 0;
        if (!imageDataToJPG(pixels, width, height, false, &out, &length)) std::abort();
        benchmark::DoNotOptimize(length);
        std::free(out);
        std::free(pixels);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decode1080pAutoThenEncode)->Threads(1)->Threads(8)->UseRealTime();

void BM_Decode1080p(benchmark::State& state, int num, int denom) {
    frameJpeg();
    for (auto _ : state) {
        int width = 0, height = 0;
        std::free(decodeFrame(num, denom, &width, &height));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Decode1080p, automatic, -1, 0)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode1080p, full, 1, 1);

// TurboJPEG's decode at scale num/denom into a buffer of its own, then (when `encode`) its
// quality-90 encode of the pixels.
void turbo(benchmark::State& state, int num, int denom, bool encode) {
    const std::vector<unsigned char>& jpeg = frameJpeg();
    tjhandle decoder = tjInitDecompress();
    tjhandle encoder = tjInitCompress();
    const tjscalingfactor scale{num, denom};
    const int width = TJSCALED(benchframe::kWidth, scale), height = TJSCALED(benchframe::kHeight, scale);
    for (auto _ : state) {
        auto* pixels = static_cast<unsigned char*>(std::malloc(size_t(width) * height * 3));
        if (tjDecompress2(decoder, jpeg.data(), jpeg.size(), pixels, width, 0, height, TJPF_RGB, 0) != 0) std::abort();
        if (encode) {
            unsigned char* out = nullptr;
            unsigned long length = 0;
            if (tjCompress2(encoder, pixels, width, 0, height, TJPF_RGB, &out, &length, TJSAMP_420, 90, 0) != 0)
                std::abort();
            benchmark::DoNotOptimize(length);
            tjFree(out);
        }
        std::free(pixels);
    }
    tjDestroy(encoder);
    tjDestroy(decoder);
    state.SetItemsProcessed(state.iterations());
}

void BM_TurboDecodeHalfThenEncode(benchmark::State& state) { turbo(state, 1, 2, true); }
BENCHMARK(BM_TurboDecodeHalfThenEncode)->Threads(1)->Threads(8)->UseRealTime();
void BM_TurboDecode(benchmark::State& state, int num, int denom) { turbo(state, num, denom, false); }
BENCHMARK_CAPTURE(BM_TurboDecode, half, 1, 2)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_TurboDecode, full, 1, 1);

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
    for (const auto& pair : pairs)
        for (int threads : {1, 8}) {
            const std::string suffix = "/real_time/threads:" + std::to_string(threads);
            ratios.push_back({std::string(pair.label) + " / TurboJPEG, " + std::to_string(threads) + " thread(s)", "",
                              "", threads == 1 ? 0.9 : 0.0, false,
                              benchratio::counterRatio(pair.project + suffix, pair.reference + suffix,
                                                       "items_per_second")});
        }
    ratios.push_back({"decode (full) / TurboJPEG, 1 thread", "", "", 0.9, false,
                      benchratio::counterRatio("BM_Decode1080p/full", "BM_TurboDecode/full", "items_per_second")});
    return benchratio::runWithRatios(argc, argv, ratios);
}
