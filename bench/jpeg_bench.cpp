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

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <jpeglib.h>
#include <unistd.h>

#include "bench/CameraFrame.h"
#include "bench/ProcessUsage.h"
#include "bench/RatioReport.h"
#include "core/firmware/camera/CascadeDetector.h"
#include "core/firmware/camera/JpegFrameParser.h"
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


// ---- The RTP/JPEG header parser and the cascade detector ------------------------------

// The bench frame brought to a camera's 640 x 480; parse against libjpeg's header read, the
// cascade scan of a 640 x 480 frame upright and turned, and grouping at its 4096 limit.
// The bench frame brought to a camera's 640 x 480.
const std::vector<unsigned char>& camera640Jpeg() {
    static const std::vector<unsigned char> bytes = [] {
        int width = 0, height = 0;
        unsigned char* pixels = decodeFrame(1, 1, &width, &height);
        unsigned char* out = nullptr;
        unsigned long length = 0;
        if (!imageDataToJPGResize(pixels, width, height, false, 640, 480, &out, &length)) std::abort();
        std::vector<unsigned char> jpeg(out, out + length);
        std::free(pixels);
        std::free(out);
        return jpeg;
    }();
    return bytes;
}

// libjpeg's own header read over the same bytes, the reference for the parser.
struct HeaderReader {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    HeaderReader() {
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
    }
    ~HeaderReader() { jpeg_destroy_decompress(&info); }
    void read(const std::vector<unsigned char>& jpeg) {
        jpeg_mem_src(&info, jpeg.data(), jpeg.size());
        if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) std::abort();
        jpeg_abort_decompress(&info);
    }
};

// "ratio" is jpeg_read_header's time over parse's: at least 1.
void BM_ParseHeadersPaired(benchmark::State& state) {
    const std::vector<unsigned char>& jpeg = camera640Jpeg();
    JpegFrameParser parser;
    HeaderReader reader;
    // The parser's "SOI found" line would be timed as well: standard error goes nowhere here.
    std::fflush(stderr);
    const int savedStderr = dup(2);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 2);
    auto parse = [&] {
        if (parser.parse(jpeg.data(), static_cast<uint32_t>(jpeg.size())) != 0) std::abort();
        benchmark::DoNotOptimize(parser.m_pScanData);
    };
    auto reference = [&] { reader.read(jpeg); };
    parse();
    reference();
    double parseSeconds = 0, referenceSeconds = 0;
    for (auto _ : state) {
        // Many calls a turn: one header read is far below the clock's resolution.
        procusage::timeInTurn(
            state.iterations(), [&] { for (int i = 0; i < 1000; ++i) parse(); },
            [&] { for (int i = 0; i < 1000; ++i) reference(); }, parseSeconds, referenceSeconds);
    }
    std::fflush(stderr);
    dup2(savedStderr, 2);
    close(savedStderr);
    close(devNull);
    state.counters["ratio"] = parseSeconds > 0 ? referenceSeconds / parseSeconds : 0;
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ParseHeadersPaired)->MinTime(1);

// A depth-6 cascade of 400 trees with random nodes and thresholds low enough that every
// window runs all trees: the detector's worst case.
const std::vector<unsigned char>& syntheticCascade() {
    static const std::vector<unsigned char> bytes = [] {
        const int depth = 6, trees = 400;
        std::vector<unsigned char> block(16 + static_cast<size_t>(trees) * (size_t{1} << (depth + 3)));
        std::memcpy(block.data() + 8, &depth, 4);
        std::memcpy(block.data() + 12, &trees, 4);
        unsigned seed = 11;
        unsigned char* p = block.data() + 16;
        for (int t = 0; t < trees; ++t) {
            for (int n = 0; n < 63 * 4; ++n) *p++ = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
            for (int l = 0; l < 64; ++l, p += 4) {
                const float leaf = static_cast<float>(((seed = seed * 1103515245u + 12345u) >> 16) % 200) / 100.0f - 1.0f;
                std::memcpy(p, &leaf, 4);
            }
            const float threshold = -1e9f;
            std::memcpy(p, &threshold, 4);
            p += 4;
        }
        return block;
    }();
    return bytes;
}

const std::vector<uint8_t>& greyFrame640() {
    static const std::vector<uint8_t> pixels = [] {
        unsigned char* out = nullptr;
        unsigned long size = 0;
        int width = 0, height = 0;
        const std::vector<unsigned char>& jpeg = camera640Jpeg();
        if (!JPGDecode(jpeg.data(), jpeg.size(), &out, &size, &width, &height, true, 1, 1) || width != 640) std::abort();
        std::vector<uint8_t> grey(out, out + size);
        std::free(out);
        return grey;
    }();
    return pixels;
}

int findObjects(float angle) {
    static std::vector<float> detections(4 * 4096);
    return find_objects(detections.data(), 4096, syntheticCascade().data(), angle, greyFrame640().data(), 480, 640,
                        640, 1.1f, 0.1f, 100, 1000);
}

void BM_FindObjects(benchmark::State& state, float angle) {
    for (auto _ : state) benchmark::DoNotOptimize(findObjects(angle));
    state.counters["windows_accepted"] = findObjects(angle);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_FindObjects, upright, 0.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindObjects, turned, 0.1f)->Unit(benchmark::kMillisecond);

// "ratio" is the turned scan's time over the upright one's: at most 2.
void BM_FindObjectsTurnedOverUpright(benchmark::State& state) {
    double turnedSeconds = 0, uprightSeconds = 0;
    for (auto _ : state)
        procusage::timeInTurn(
            state.iterations(), [] { benchmark::DoNotOptimize(findObjects(0.1f)); },
            [] { benchmark::DoNotOptimize(findObjects(0.0f)); }, turnedSeconds, uprightSeconds);
    state.counters["ratio"] = uprightSeconds > 0 ? turnedSeconds / uprightSeconds : 0;
}
BENCHMARK(BM_FindObjectsTurnedOverUpright)->MinTime(1);

// 4096 detections, in 64 groups of 64, merged.
void BM_ClusterDetections4096(benchmark::State& state) {
    std::vector<float> source;
    for (int g = 0; g < 64; ++g)
        for (int i = 0; i < 64; ++i)
            source.insert(source.end(), {static_cast<float>(g / 8 * 100 + i % 8), static_cast<float>(g % 8 * 100 + i / 8),
                                         40.0f, 1.0f});
    std::vector<float> work;
    for (auto _ : state) {
        work = source;
        benchmark::DoNotOptimize(cluster_detections(work.data(), 4096));
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_ClusterDetections4096)->Unit(benchmark::kMillisecond);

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
    ratios.push_back({"RTP/JPEG header parse / jpeg_read_header, rate", "", "", 1.0, false,
                      benchratio::medianOf("BM_ParseHeadersPaired/min_time:1.000#ratio")});
    ratios.push_back({"find_objects turned / upright, time", "", "", 2.0, true,
                      benchratio::medianOf("BM_FindObjectsTurnedOverUpright/min_time:1.000#ratio")});
    return benchratio::runWithRatios(argc, argv, ratios);
}
