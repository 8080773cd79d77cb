// The local store's write path and its index.
//
// Write path: 16 cameras at 4 Mbit/s (a 50 KB key-frame unit and 24 chain runs of about
// 18 KB each second) through appendCacheFile, with the rollover, the finish and the index
// row every 60 s of key-frame time. Beside it, in the same program and on the same file
// system, the same packets through FFmpeg's stream-copy path (libavformat muxing them into
// one MPEG-TS file per camera and minute, as `ffmpeg -c copy -f mpegts` writes). Both count
// the stored bytes, so their bytes/s compare CPU per stored MB.
//
// Finish latency: one 60 s clip of one camera finished (header block, move, index row).
//
// Index: add and remove a row, the oldest row, and the two totals at 1k and 100k rows.
//
// Targets: the write path at least as fast per stored byte as FFmpeg's copy (ratio 1), and
// the oldest row found at 100k rows at least 0.8 of its speed at 1k.
extern "C" {
#include <libavformat/avformat.h>
}

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/KeptClips.h"
#include "bench/RatioReport.h"
#include "core/foundation/Globals.h"
#include "core/storage/LocalStorage.h"
#include "core/storage/SystemDB.h"
#include "core/stream/VideoFormat.h"
#include "tests/support/RecordingRows.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCameras = 16;
constexpr int kSecondsPerIteration = 10;
constexpr int kRunsPerSecond = 24;

// One second of one camera: the key-frame unit and the chain runs.
struct Second {
    std::string unit;
    std::vector<std::string> runs;
    size_t bytes = 0;
};

const Second& oneSecond() {
    static const Second second = [] {
        Second s;
        std::mt19937 rng(4);
        auto fill = [&](size_t n) {
            std::string out(n, '\0');
            for (char& c : out) c = static_cast<char>(rng());
            return out;
        };
        s.unit = fill(50000);
        s.bytes = s.unit.size();
        for (int i = 0; i < kRunsPerSecond; ++i) {
            s.runs.push_back(fill((17000 + rng() % 2000) / 16 * 16));
            s.bytes += s.runs.back().size();
        }
        return s;
    }();
    return second;
}

t_VideoHeader header() {
    t_VideoHeader h;
    h.video_codec_tag = 0x31637661;
    h.width = 1920;
    h.height = 1080;
    prepareVideoHeader(h);
    return h;
}

// A store and its index on a scratch folder.
struct ScratchStore {
    ScratchDir scratch;
    std::string root = scratch / "local_storage";
    SystemDB index{root};
    std::unique_ptr<LocalStorage> store;
    ScratchStore() {
        SystemDB::install(&index);
        store = std::make_unique<LocalStorage>(root);
        store->setKey("fedcba9876543210fedcba9876543210", "0123456789abcdef");
        store->setStorageSpace(100000);
    }
    ~ScratchStore() {
        store.reset();
        SystemDB::install(nullptr);
    }
    // Kept clips go with their rows, so neither the disk nor the index fills across iterations.
    void dropKept() { dropKeptClips(root, index); }
};

void BM_StoreWritePath(benchmark::State& state) {
    ScratchStore s;
    const Second& second = oneSecond();
    for (uint32_t camera = 1; camera <= kCameras; ++camera) s.store->createCacheFile(camera, header(), "cfg");
    uint32_t time = 1000;
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kSecondsPerIteration; ++i, time += 1000)
            for (uint32_t camera = 1; camera <= kCameras; ++camera) {
                s.store->appendCacheFile(camera, true, time, second.unit, 0);
                for (const std::string& run : second.runs) s.store->appendCacheFile(camera, false, 0, run, 0);
                bytes += static_cast<int64_t>(second.bytes);
            }
        state.PauseTiming();
        s.dropKept();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_StoreWritePath)->Unit(benchmark::kMillisecond)->MinTime(3);

// FFmpeg's stream copy of the same packets: one MPEG-TS file per camera and minute.
struct CopyMuxer {
    AVFormatContext* context = nullptr;
    bool failed = false;
    void open(const std::string& path) {
        avformat_alloc_output_context2(&context, nullptr, "mpegts", path.c_str());
        AVStream* stream = avformat_new_stream(context, nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_H264;
        stream->codecpar->width = 1920;
        stream->codecpar->height = 1080;
        stream->time_base = AVRational{1, 1000};
        avio_open(&context->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (avformat_write_header(context, nullptr) < 0) close();
    }
    void write(const std::string& bytes, int64_t time, bool key) {
        if (!context) return;
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, static_cast<int>(bytes.size()));
        memcpy(packet->data, bytes.data(), bytes.size());
        // The muxer takes H.264 only behind a start code; the size stays the same.
        static constexpr uint8_t kStartCode[] = {0, 0, 0, 1, 0x09, 0xF0};
        memcpy(packet->data, kStartCode, sizeof kStartCode);
        packet->pts = packet->dts = av_rescale_q(time, AVRational{1, 1000}, context->streams[0]->time_base);
        if (key) packet->flags |= AV_PKT_FLAG_KEY;
        if (av_interleaved_write_frame(context, packet) < 0) failed = true;
        av_packet_free(&packet);
    }
    void close() {
        if (!context) return;
        av_write_trailer(context);
        avio_closep(&context->pb);
        avformat_free_context(context);
        context = nullptr;
    }
};

void BM_FfmpegCopyWritePath(benchmark::State& state) {
    av_log_set_level(AV_LOG_QUIET);
    ScratchDir scratch;
    const Second& second = oneSecond();
    std::vector<CopyMuxer> muxers(kCameras);
    int64_t time = 1000, bytes = 0, minute = -1;
    for (auto _ : state) {
        for (int i = 0; i < kSecondsPerIteration; ++i, time += 1000) {
            if (time / 60000 != minute) {
                minute = time / 60000;
                for (int camera = 0; camera < kCameras; ++camera) {
                    muxers[camera].close();
                    muxers[camera].open(scratch / (std::to_string(camera) + "_" + std::to_string(minute) + ".ts"));
                }
            }
            for (int camera = 0; camera < kCameras; ++camera) {
                muxers[camera].write(second.unit, time, true);
                int64_t at = time;
                for (const std::string& run : second.runs) muxers[camera].write(run, at += 40, false);
                bytes += static_cast<int64_t>(second.bytes);
            }
        }
        state.PauseTiming();
        for (const auto& entry : fs::directory_iterator(scratch.path()))
            if (entry.path().filename().string().find("_" + std::to_string(minute) + ".ts") == std::string::npos)
                fs::remove(entry.path());
        state.ResumeTiming();
    }
    for (CopyMuxer& muxer : muxers) {
        if (muxer.failed) state.SkipWithError("FFmpeg refused a packet");
        muxer.close();
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_FfmpegCopyWritePath)->Unit(benchmark::kMillisecond)->MinTime(3);

// One camera's minute, then its finish alone timed.
void BM_FinishLatency(benchmark::State& state) {
    ScratchStore s;
    const Second& second = oneSecond();
    for (auto _ : state) {
        state.PauseTiming();
        s.store->createCacheFile(1, header(), "cfg");
        for (uint32_t t = 0; t < 60; ++t) {
            s.store->appendCacheFile(1, true, 1000 + 1000 * t, second.unit, 0);
            for (const std::string& run : second.runs) s.store->appendCacheFile(1, false, 0, run, 0);
        }
        state.ResumeTiming();
        s.store->saveCacheToLocalStorage(1, true);
        state.PauseTiming();
        s.dropKept();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FinishLatency)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// An index of `rows` rows, one inserted a second.
struct FilledIndex {
    ScratchDir scratch;
    std::string folder = scratch / "local_storage";
    SystemDB index{folder};
    explicit FilledIndex(int64_t rows) {
        RecordingRows writer(folder + "/info");
        writer.exec("BEGIN");
        for (int64_t i = 0; i < rows; ++i)
            writer.add(std::to_string(i % 16) + "_" + std::to_string(1600000000 + i) + ".fm", static_cast<uint32_t>(i % 16),
                       30000000, (1600000000 + i) * 1000, 1600000000 + i);
        writer.exec("COMMIT");
    }
};

void BM_IndexOldest(benchmark::State& state) {
    FilledIndex filled(state.range(0));
    uint32_t camera = 0, size = 0;
    std::string name;
    uint64_t timestamp = 0;
    for (auto _ : state) benchmark::DoNotOptimize(filled.index.getOldestFile(camera, name, size, timestamp));
}
BENCHMARK(BM_IndexOldest)->Arg(1000)->Arg(100000);

void BM_IndexAddRemove(benchmark::State& state) {
    FilledIndex filled(state.range(0));
    for (auto _ : state) {
        filled.index.addFile(3, "3_2000000000.fm", 30000000, 2000000000000, 2000000060000);
        filled.index.removeFile("3_2000000000.fm", 30000000);
    }
}
BENCHMARK(BM_IndexAddRemove)->Arg(1000)->Arg(100000);

void BM_IndexSync(benchmark::State& state) {
    FilledIndex filled(state.range(0));
    for (auto _ : state) {
        filled.index.syncTotalFileSize();
        filled.index.syncTotalFileNumbers();
    }
}
BENCHMARK(BM_IndexSync)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatios(
        argc, argv,
        {{"store write path / FFmpeg stream copy (per byte)", "BM_StoreWritePath/min_time:3.000",
          "BM_FfmpegCopyWritePath/min_time:3.000", 1.0},
         {"oldest row at 100k rows / at 1k rows", "BM_IndexOldest/100000", "BM_IndexOldest/1000", 0.8}});
}
