// The HLS packetiser against libavformat's own MPEG-TS muxer: 4 s of 1080p H.264 (25 fps, a
// key frame a second) and 16 kHz AAC, made by ffmpeg and read with libavformat, cut into
// transport packets in memory by the segment store, and muxed by the mpegts muxer into a memory
// AVIO, the two in turn in the same iterations. The counter "ratio" is the store's throughput
// over the muxer's (target: at least 1); "allocs_per_packet" counts the heap allocations the
// store makes per transport packet it writes (the segment copies kept at each cut among them).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/RatioReport.h"
#include "core/firmware/hls/PelHlsMemoryLive.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"


namespace {

struct Unit {
    bool video;
    uint32_t ms;           // time stamp in milliseconds
    std::string original;  // as the demuxer gave it (delimiter or ADTS header in front)
    std::string store;     // as the store takes it: video without its delimiter
    int64_t pts;           // in the demuxer's time base
};

struct Sample {
    std::vector<Unit> units;
    AVCodecParameters* video = nullptr;
    AVCodecParameters* audio = nullptr;
    AVRational videoBase{}, audioBase{};
    size_t bytes = 0;
};

// Reads one elementary stream file with libavformat.
void readFile(const std::string& path, bool video, Sample& sample) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open " + path);
    if (avformat_find_stream_info(in, nullptr) < 0) throw std::runtime_error("probe " + path);
    AVStream* stream = in->streams[0];
    AVCodecParameters*& params = video ? sample.video : sample.audio;
    params = avcodec_parameters_alloc();
    avcodec_parameters_copy(params, stream->codecpar);
    (video ? sample.videoBase : sample.audioBase) = stream->time_base;
    AVPacket* packet = av_packet_alloc();
    int64_t index = 0;
    while (av_read_frame(in, packet) >= 0) {
        Unit unit;
        unit.video = video;
        unit.original.assign(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
        // Raw streams give no times the muxer can use: number them at their rate.
        unit.ms = static_cast<uint32_t>(video ? index * 40 : index * 1024 * 1000 / 16000);
        unit.pts = video ? index * 40 : index * 1024;
        unit.store = video ? streamtest::withoutDelimiter(unit.original) : unit.original;
        sample.bytes += unit.original.size();
        sample.units.push_back(std::move(unit));
        ++index;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&in);
}

Sample makeSample() {
    ScratchDir dir;
    const std::string h264 = dir / "in.h264", aac = dir / "in.aac";
    std::string err;
    if (streamtest::runProgram("ffmpeg",
                               {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc2=size=1920x1080:rate=25:duration=4", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=16000:duration=4", "-map", "0:v", "-c:v", "libx264",
                                "-preset", "ultrafast", "-b:v", "4M", "-g", "25", "-bf", "0", "-x264-params",
                                "aud=1:scenecut=0", "-f", "h264", h264, "-map", "1:a", "-c:a", "aac", "-f", "adts", aac},
                               nullptr, &err) != 0)
        throw std::runtime_error("ffmpeg: " + err);
    Sample video, audio;
    readFile(h264, true, video);
    readFile(aac, false, audio);
    Sample sample;
    sample.video = video.video;
    sample.audio = audio.audio;
    sample.bytes = video.bytes + audio.bytes;
    size_t v = 0, a = 0;
    while (v < video.units.size() || a < audio.units.size()) {
        const bool takeVideo =
            v < video.units.size() && (a >= audio.units.size() || video.units[v].ms <= audio.units[a].ms);
        sample.units.push_back(std::move(takeVideo ? video.units[v++] : audio.units[a++]));
    }
    return sample;
}

// The mpegts muxer writing into memory, its buffer kept between iterations.
struct MemoryMux {
    std::string out;
    static int write(void* opaque, uint8_t* buf, int size) {
        static_cast<MemoryMux*>(opaque)->out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(size));
        return size;
    }

    void run(const Sample& sample, AVPacket* packet) {
        out.clear();
        AVFormatContext* mux = nullptr;
        avformat_alloc_output_context2(&mux, nullptr, "mpegts", nullptr);
        AVStream* v = avformat_new_stream(mux, nullptr);
        avcodec_parameters_copy(v->codecpar, sample.video);
        v->time_base = AVRational{1, 1000};
        AVStream* a = avformat_new_stream(mux, nullptr);
        avcodec_parameters_copy(a->codecpar, sample.audio);
        a->time_base = AVRational{1, 16000};
        const int bufferSize = 64 * 1024;
        auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
        mux->pb = avio_alloc_context(buffer, bufferSize, 1, this, nullptr, &MemoryMux::write, nullptr);
        if (avformat_write_header(mux, nullptr) < 0) throw std::runtime_error("mpegts header");
        for (const Unit& unit : sample.units) {
            packet->data = reinterpret_cast<uint8_t*>(const_cast<char*>(unit.original.data()));
            packet->size = static_cast<int>(unit.original.size());
            packet->stream_index = unit.video ? 0 : 1;
            packet->pts = packet->dts = av_rescale_q(unit.pts, unit.video ? AVRational{1, 1000} : AVRational{1, 16000},
                                                     unit.video ? v->time_base : a->time_base);
            packet->flags = unit.video && unit.store.size() > 4 && (static_cast<uint8_t>(unit.store[4]) & 0x1F) == 7
                                ? AV_PKT_FLAG_KEY
                                : 0;
            if (av_write_frame(mux, packet) < 0) throw std::runtime_error("mpegts packet");
        }
        av_write_trailer(mux);
        av_freep(&mux->pb->buffer);
        avio_context_free(&mux->pb);
        avformat_free_context(mux);
    }
};

void BM_PacketiserVsMpegtsMuxer(benchmark::State& state) {
    static const Sample sample = makeSample();
    Pel::PelHlsMemoryLive store;
    MemoryMux mux;
    AVPacket* packet = av_packet_alloc();
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, theirs{};
    uint64_t allocations = 0, packets = 0;
    std::vector<std::string> units;
    units.reserve(sample.units.size());
    for (auto _ : state) {
        // The store takes its units by reference; fresh copies are made outside the timing.
        state.PauseTiming();
        units.clear();
        for (const Unit& u : sample.units) units.push_back(u.store);
        store.cleanData();
        state.ResumeTiming();
        const long before = benchalloc::count();
        const auto t0 = Clock::now();
        for (size_t i = 0; i < units.size(); ++i) {
            if (sample.units[i].video)
                store.videoData(sample.units[i].ms, units[i]);
            else
                store.audioData(sample.units[i].ms, units[i]);
        }
        const auto t1 = Clock::now();
        allocations += static_cast<uint64_t>(benchalloc::count() - before);
        // Four seconds close three segments; the store keeps four.
        size_t written = store.openSegment().size();
        for (const auto& item : store.closedSegments()) written += item.data.size();
        packets += written / Pel::PelHlsMemoryLive::kPacketBytes;
        const auto t2 = Clock::now();
        mux.run(sample, packet);
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(mux.out.data());
        ours += t1 - t0;
        theirs += t3 - t2;
    }
    av_packet_free(&packet);
    const double bytes = static_cast<double>(sample.bytes) * static_cast<double>(state.iterations());
    const double ourRate = bytes / std::chrono::duration<double>(ours).count();
    const double theirRate = bytes / std::chrono::duration<double>(theirs).count();
    state.counters["store_MBps"] = ourRate / 1e6;
    state.counters["mpegts_MBps"] = theirRate / 1e6;
    state.counters["ratio"] = ourRate / theirRate;
    state.counters["allocs_per_packet"] = packets ? static_cast<double>(allocations) / static_cast<double>(packets) : 0;
}

}  // namespace

BENCHMARK(BM_PacketiserVsMpegtsMuxer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    return benchratio::runWithRatios(
        argc, argv,
        {{"HLS packetiser / libavformat mpegts muxer", "", "", 1.0, false,
          benchratio::medianOf("BM_PacketiserVsMpegtsMuxer/min_time:2.000#ratio")}});
}
