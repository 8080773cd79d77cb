// A camera's HTTP snapshot re-encoded as the snapshot fetch does: Java_resizeJpegImage of a
// 1080p camera JPEG to 600 wide (decoded at 1/2, scaled to 600 x 338, encoded at quality 90),
// beside libjpeg-turbo's own TurboJPEG API doing the same three steps in the same program
// (its scaled decode, OpenCV's area resize, its quality-90 4:2:0 encode). Then the snapshots
// per second of 16 camera threads, which all pass the one process-wide JPEG lock.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/shell/JavaFunc.h"
#include "bench/CameraFrame.h"
#include "bench/RatioReport.h"
#include "core/foundation/JpegUtils.h"

namespace {

constexpr int kWidth = benchframe::kWidth;
constexpr int kHeight = benchframe::kHeight;
constexpr int kSnapshotWidth = 600;

// The frame's JPEG as the camera sends it.
const std::string& cameraJpeg() {
    static const std::string jpeg(benchframe::jpeg().begin(), benchframe::jpeg().end());
    return jpeg;
}

void BM_ResizeJpegImage(benchmark::State& state) {
    const std::string& jpeg = cameraJpeg();
    for (auto _ : state) {
        std::string out = JavaFunc::Java_resizeJpegImage(jpeg.data(), jpeg.size(), kSnapshotWidth, 0);
        if (out.empty()) std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResizeJpegImage);

// The same with TurboJPEG: a 1/2 scaled decode, the area resize to the same size, q90 4:2:0.
void BM_TurboJpegReference(benchmark::State& state) {
    const std::string& jpeg = cameraJpeg();
    tjhandle decoder = tjInitDecompress();
    tjhandle encoder = tjInitCompress();
    const int width = TJSCALED(kWidth, (tjscalingfactor{1, 2}));
    const int height = TJSCALED(kHeight, (tjscalingfactor{1, 2}));
    const int outHeight = (height * kSnapshotWidth * 2 + width) / (width * 2);
    cv::Mat decoded(height, width, CV_8UC3), resized;
    for (auto _ : state) {
        if (tjDecompress2(decoder, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), decoded.data,
                          width, 0, height, TJPF_RGB, 0) != 0)
            std::abort();
        cv::resize(decoded, resized, cv::Size(kSnapshotWidth, outHeight), 0, 0, cv::INTER_AREA);
        unsigned char* out = nullptr;
        unsigned long length = 0;
        if (tjCompress2(encoder, resized.data, kSnapshotWidth, 0, outHeight, TJPF_RGB, &out, &length, TJSAMP_420, 90,
                        0) != 0)
            std::abort();
        std::string bytes(reinterpret_cast<const char*>(out), length);
        benchmark::DoNotOptimize(bytes.data());
        tjFree(out);
    }
    tjDestroy(decoder);
    tjDestroy(encoder);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TurboJpegReference);

// Snapshots per second ("items_per_second") of 16 camera threads re-encoding at once.
void BM_SnapshotsOf16Cameras(benchmark::State& state) {
    const std::string& jpeg = cameraJpeg();
    for (auto _ : state) {
        std::string out = JavaFunc::Java_resizeJpegImage(jpeg.data(), jpeg.size(), kSnapshotWidth, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnapshotsOf16Cameras)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    cameraJpeg();
    return benchratio::runWithRatios(
        argc, argv, {{"Java_resizeJpegImage 1080p to 600 wide", "BM_ResizeJpegImage", "BM_TurboJpegReference", 0.9}});
}
