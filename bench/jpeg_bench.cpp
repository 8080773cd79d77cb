// The snapshot path: a 1920x1080 JPEG decoded with the automatic reduction (to
// 960x540), then encoded again. Run on several threads, the one process-wide JPEG lock
// shows as flat total throughput.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench/CameraFrame.h"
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

}  // namespace
