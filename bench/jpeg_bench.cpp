// The snapshot path: a 1920x1080 JPEG decoded with the automatic reduction (to
// 960x540), then encoded again. Run on several threads, the one process-wide JPEG lock
// shows as flat total throughput.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/foundation/JpegUtils.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A camera-like frame: smooth gradients with fine texture, RGB.
std::vector<unsigned char> frame() {
    std::vector<unsigned char> p(size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* px = &p[(size_t(y) * kWidth + x) * 3];
            px[0] = static_cast<unsigned char>(x * 255 / kWidth);
            px[1] = static_cast<unsigned char>(y * 255 / kHeight);
            px[2] = static_cast<unsigned char>((x * 7 + y * 13) % 64 + 96);
        }
    return p;
}

const std::vector<unsigned char>& frameJpeg() {
    static const std::vector<unsigned char> jpeg = [] {
        const std::vector<unsigned char> pixels = frame();
        unsigned char* out = nullptr;
        unsigned long length = 0;
        if (!imageDataToJPG(pixels.data(), kWidth, kHeight, false, &out, &length)) std::abort();
        std::vector<unsigned char> bytes(out, out + length);
        std::free(out);
        return bytes;
    }();
    return jpeg;
}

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
