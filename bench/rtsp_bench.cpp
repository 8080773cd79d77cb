// The camera stream client pulling a real camera: the RTSP stand-in serving a 10 s 1080p
// H.264 Matroska file from tmpfs.
//
// BM_PullVsFfmpegCopy: one client pulls it (filter, encipherment, 4 viewers that count, local
// recording into a store on tmpfs) while, in a thread of this process, libavformat's copy loop
// pulls the same file in a session of its own, doing the job a plain recorder does: what
// `ffmpeg -rtsp_transport tcp -i <url> -c copy out.ts` runs, without a process to start, into a
// file on the same tmpfs, with each payload enciphered by OpenSSL's AES-128-CBC as the client's
// records are. Both run at once, so a slow spell of the machine falls on both alike: the loop's
// CPU time is its thread's, the client's is the rest of the process's (everything that is not
// the loop is charged to the client). "ratio" is the client's CPU time over the loop's; target
// at most 1. "ratio_null_copy" is over a copy into the null muxer that writes and enciphers
// nothing (`-f null -`), run alone after, printed without a target.
//
// BM_ThirtyTwoCameras: 32 clients at once on one shared stream of the stand-in and, once every
// camera has its first header, 32 recording copy loops as above on the same stream beside them;
// measured for 8 s from the moment every loop is copying. "core_pct_per_camera" is the
// process's CPU time less the loops' threads, per camera, as a share of one core (target under
// 1), beside it "copy_core_pct_per_camera", the loops' threads per loop ("ratio" the first over
// the second; target at most 1; "ratio_null_copy" over 32 null copies measured alone after, no
// target); "first_header_ms" the slowest client's first header to its viewers; "stop_ms" the
// longest stopAll until its thread ended (target under 200).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>

extern "C" {
#include <libavformat/avformat.h>
}
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcessUsage.h"
#include "bench/RatioReport.h"

#include "bench/StreamBenchSupport.h"
#include "core/account/AccountData.h"
#include "core/foundation/OpenSslHandles.h"
#include "core/storage/LocalStorageStreamStore.h"
#include "core/stream/EncryptVideoClient.h"
#include "core/stream/StreamRecordingStore.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RtspCamera.h"

namespace {

using namespace std::chrono_literals;
const std::string kKey = "0123456789abcdef";

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The 10 s 1080p file (or 30 s of it, `longer`), made once per run in a tmpfs folder of its
// own that lives as long as the program (no benchmark's store may remove it).
const std::string& servedFile(bool longer = false) {
    struct Served {
        Served() {
            std::string pattern = "/dev/shm/velqon-bench-camera-XXXXXX";
            if (!mkdtemp(pattern.data())) throw std::runtime_error("no tmpfs folder for the camera file");
            folder = pattern;
            file = folder + "/camera.mkv";
            streamtest::runProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25",
                                              "-t", "10", "-c:v", "libx264", "-preset", "veryfast", "-g", "25",
                                              "-pix_fmt", "yuv420p", file});
            // The shared stream plays once for every client, so the many-camera run gets the
            // same frames three times over: it outlasts the wait for headers and the 8 s.
            longFile = folder + "/camera-30s.mkv";
            streamtest::runProgram("ffmpeg", {"-v", "error", "-y", "-stream_loop", "2", "-i", file, "-c", "copy", longFile});
            if (!std::filesystem::exists(file) || !std::filesystem::exists(longFile))
                throw std::runtime_error("ffmpeg made no camera file");
        }
        ~Served() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
        std::string folder, file, longFile;
    };
    static const Served served;
    return longer ? served.longFile : served.file;
}

// OpenSSL's AES-128-CBC over each payload, the chain restarted at every key frame, as the
// client enciphers its records.
class PayloadCipher {
public:
    PayloadCipher() : m_ctx(EVP_CIPHER_CTX_new()) {
        EVP_EncryptInit_ex2(m_ctx.get(), EVP_aes_128_cbc(), reinterpret_cast<const unsigned char*>(kKey.data()), m_zero,
                            nullptr);
        EVP_CIPHER_CTX_set_padding(m_ctx.get(), 0);
    }
    void encipher(const AVPacket& packet) {
        if ((packet.flags & AV_PKT_FLAG_KEY) != 0) EVP_EncryptInit_ex2(m_ctx.get(), nullptr, nullptr, m_zero, nullptr);
        m_out.resize(static_cast<size_t>(packet.size) + 16);
        int written = 0;
        EVP_EncryptUpdate(m_ctx.get(), m_out.data(), &written, packet.data, packet.size);
        benchmark::DoNotOptimize(m_out.data());
    }

private:
    ossl::CipherCtx m_ctx;
    const unsigned char m_zero[16] = {};
    std::vector<unsigned char> m_out;
};

// What `ffmpeg -rtsp_transport tcp -i <url> -c copy -f null -` does, in this process: open
// and probe the stream, copy every packet into the null muxer (until `stop`, when given;
// `copying` counts the loops past their header and not yet ended). With `recordTo`, what
// `-c copy <recordTo>.ts` does instead, each payload also enciphered (PayloadCipher). False
// when it could not open or a write failed.
bool ffmpegCopy(const std::string& url, const std::atomic<bool>* stop = nullptr, std::atomic<int>* copying = nullptr,
                const std::string& recordTo = {}) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
    AVFormatContext* input = nullptr;
    const int opened = avformat_open_input(&input, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    AVFormatContext* output = nullptr;
    const bool recording = !recordTo.empty();
    bool ok = avformat_find_stream_info(input, nullptr) >= 0 &&
              avformat_alloc_output_context2(&output, nullptr, recording ? "mpegts" : "null",
                                             recording ? recordTo.c_str() : nullptr) >= 0;
    ok = ok && (!recording || avio_open(&output->pb, recordTo.c_str(), AVIO_FLAG_WRITE) >= 0);
    PayloadCipher cipher;
    for (unsigned i = 0; ok && i < input->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(output, nullptr);
        ok = stream && avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar) >= 0;
        if (ok) stream->time_base = input->streams[i]->time_base;
    }
    ok = ok && avformat_write_header(output, nullptr) >= 0;
    const bool counted = ok && copying;
    if (counted) ++*copying;
    std::vector<int64_t> lastDts(input->nb_streams, AV_NOPTS_VALUE);
    AVPacket* packet = av_packet_alloc();
    while (ok && !(stop && *stop) && av_read_frame(input, packet) >= 0) {
        // The first packets of an RTSP session come without a time: the client drops them, and
        // a file muxer refuses them.
        if (packet->pts == AV_NOPTS_VALUE && packet->dts == AV_NOPTS_VALUE) {
            av_packet_unref(packet);
            continue;
        }
        const AVRational from = input->streams[packet->stream_index]->time_base;
        av_packet_rescale_ts(packet, from, output->streams[packet->stream_index]->time_base);
        // As ffmpeg's stream copy and muxing steps do (a file muxer refuses what they mend, and
        // the loop would end while the client goes on: clients joining the shared stream see
        // such packets): a packet without a decoding time gets one, a decoding time not after
        // the last one is moved just past it, and a presentation time before it follows it.
        int64_t& last = lastDts[static_cast<size_t>(packet->stream_index)];
        const int64_t step = (output->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1;
        if (packet->dts == AV_NOPTS_VALUE) packet->dts = last != AV_NOPTS_VALUE ? last + step : packet->pts;
        if (last != AV_NOPTS_VALUE && packet->dts < last + step) {
            if (packet->pts != AV_NOPTS_VALUE && packet->pts >= packet->dts)
                packet->pts = std::max(packet->pts, last + step);
            packet->dts = last + step;
        }
        if (packet->pts != AV_NOPTS_VALUE && packet->pts < packet->dts) packet->pts = packet->dts;
        last = packet->dts;
        if (recording) cipher.encipher(*packet);
        ok = av_interleaved_write_frame(output, packet) >= 0;  // takes the packet's data
    }
    av_packet_free(&packet);
    if (counted) --*copying;
    if (ok) av_write_trailer(output);
    if (output && recording) avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);
    return ok;
}

// The client's outputs for one benchmark: counting viewers and a store on tmpfs, installed
// for its life.
struct Outputs {
    Outputs() {
        AccountData::getInstance()->setCameraKey(kKey);
        StreamRecordingStore::install(&adapter);
        PeerSender::install(&peers);
    }
    ~Outputs() {
        PeerSender::install(nullptr);
        StreamRecordingStore::install(nullptr);
    }
    TmpfsStore tmpfs{kKey};
    LocalStorageStreamStore adapter{tmpfs.store.get()};
    CountingPeers peers;
};

std::unique_ptr<EncryptVideoClient> startClient(const std::string& url, uint32_t camera, int viewers) {
    auto client = std::make_unique<EncryptVideoClient>(url, 0, camera, false, false);
    client->init();
    client->m_bPeerMode = true;
    for (int i = 0; i < viewers; ++i) client->peerStart(0x5000000u + static_cast<uint32_t>(i));
    client->startLocalRecording();
    client->start();
    return client;
}

void BM_PullVsFfmpegCopy(benchmark::State& state) {
    Outputs out;
    TmpfsStore& tmpfs = out.tmpfs;
    RtspCamera camera({"--file", servedFile()});
    // The camera's first session and libavformat's first use (the client's too) before either side is timed.
    if (!ffmpegCopy(camera.url())) return state.SkipWithError("libavformat could not open the camera");
    const std::string recordTo = tmpfs.folder + "/copy.ts";
    double project = 0, reference = 0, nullCopy = 0;
    for (auto _ : state) {
        const double before = cpuSeconds(RUSAGE_SELF);
        double copyCpu = 0;
        bool copied = false;
        std::thread copy([&] {
            const double from = procusage::threadCpuSeconds();
            copied = ffmpegCopy(camera.url(), nullptr, nullptr, recordTo);
            copyCpu = procusage::threadCpuSeconds() - from;
        });
        auto client = startClient(camera.url(), 7, 4);
        // Both block until their stream ends: a polling wait would charge its wake-ups to the client.
        client->waitForThreadEnd();
        copy.join();
        const double both = cpuSeconds(RUSAGE_SELF) - before;
        client->stopAll();
        client.reset();
        tmpfs.dropKept();
        std::filesystem::remove(recordTo);
        if (!copied) return state.SkipWithError("libavformat could not record the camera");
        project += both - copyCpu;
        reference += copyCpu;
        const double nullBefore = cpuSeconds(RUSAGE_SELF);
        if (!ffmpegCopy(camera.url())) return state.SkipWithError("libavformat could not open the camera");
        nullCopy += cpuSeconds(RUSAGE_SELF) - nullBefore;
    }
    state.counters["client_cpu_s"] = project / static_cast<double>(state.iterations());
    state.counters["ffmpeg_cpu_s"] = reference / static_cast<double>(state.iterations());
    state.counters["ffmpeg_null_cpu_s"] = nullCopy / static_cast<double>(state.iterations());
    state.counters["ratio"] = reference > 0 ? project / reference : 0;
    state.counters["ratio_null_copy"] = nullCopy > 0 ? project / nullCopy : 0;
}

// Copy loops on one stream, in threads of this process (recording into files in `folder`, or
// into the null muxer when it is empty), stopped and their files removed when it ends.
class CopyLoops {
public:
    CopyLoops(const std::string& url, const std::string& folder, int count) : m_folder(folder), m_count(count) {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, url, i] { ffmpegCopy(url, &m_stop, &m_copying, file(i)); });
    }
    ~CopyLoops() {
        m_stop = true;
        for (auto& thread : m_threads) thread.join();
        for (int i = 0; !m_folder.empty() && i < m_count; ++i) std::filesystem::remove(file(i));
    }
    // Waits until every loop is past its header; false when one is not by `timeout`.
    bool waitAllCopying(std::chrono::steady_clock::duration timeout) const {
        const auto from = std::chrono::steady_clock::now();
        while (m_copying < m_count && std::chrono::steady_clock::now() - from < timeout)
            std::this_thread::sleep_for(10ms);
        return m_copying == m_count;
    }
    int copying() const { return m_copying; }
    // The CPU seconds the loops' threads have run (each must still run: read while copying).
    double cpu() {
        double sum = 0;
        for (auto& thread : m_threads) {
            clockid_t clock{};
            if (pthread_getcpuclockid(thread.native_handle(), &clock) == 0) sum += procusage::threadCpuSeconds(clock);
        }
        return sum;
    }

private:
    std::string file(int i) const {
        return m_folder.empty() ? std::string() : m_folder + "/copy-" + std::to_string(i) + ".ts";
    }
    std::string m_folder;
    int m_count;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_copying{0};
    std::vector<std::thread> m_threads;
};

void BM_ThirtyTwoCameras(benchmark::State& state) {
    constexpr int kCameras = 32;
    constexpr auto kHeaderWait = 20s;
    constexpr auto kWindow = 8s;
    Outputs out;
    TmpfsStore& tmpfs = out.tmpfs;
    CountingPeers& peers = out.peers;
    RtspCamera camera({"--file", servedFile(true), "--shared"});
    auto withHeader = [&peers] {
        std::lock_guard<std::mutex> lock(peers.m_lock);
        return peers.firstHeader.size();
    };
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(peers.m_lock);
            peers.firstHeader.clear();
        }
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<EncryptVideoClient>> clients;
        for (int i = 0; i < kCameras; ++i) clients.push_back(startClient(camera.url(), 100u + i, 1));
        while (withHeader() < kCameras && std::chrono::steady_clock::now() - started < kHeaderWait)
            std::this_thread::sleep_for(10ms);
        const size_t headers = withHeader();
        std::chrono::steady_clock::duration firstHeader{};
        double clientCpu = 0, copyCpu = 0, wall = 0;
        size_t bytes = 0;
        int running = 0, stayed = 0;
        bool allCopying = false;
        if (headers == kCameras) {
            {
                std::lock_guard<std::mutex> lock(peers.m_lock);
                for (const auto& [id, at] : peers.firstHeader) firstHeader = std::max(firstHeader, at - started);
            }
            // The reference beside the clients, on the same stream at the same time.
            CopyLoops copies(camera.url(), tmpfs.folder, kCameras);
            allCopying = copies.waitAllCopying(kHeaderWait);
            if (allCopying) {
                const auto from = std::chrono::steady_clock::now();
                const double before = cpuSeconds(RUSAGE_SELF), copiesBefore = copies.cpu();
                const size_t bytesBefore = peers.bytes;
                std::this_thread::sleep_for(kWindow);
                const double copiesCpu = copies.cpu() - copiesBefore;
                const double all = cpuSeconds(RUSAGE_SELF) - before;
                wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
                bytes = peers.bytes - bytesBefore;
                clientCpu = all - copiesCpu;
                copyCpu = copiesCpu;
                stayed = copies.copying();
                running = static_cast<int>(std::count_if(clients.begin(), clients.end(),
                                                         [](const auto& client) { return client->isRunning(); }));
            }
        }
        std::chrono::steady_clock::duration longestStop{};
        for (auto& client : clients) {
            const auto stopAt = std::chrono::steady_clock::now();
            client->stopAll();
            client->waitForThreadEnd();
            longestStop = std::max(longestStop, std::chrono::steady_clock::now() - stopAt);
        }
        tmpfs.dropKept();
        if (headers != kCameras) {
            std::fprintf(stderr, "BM_ThirtyTwoCameras: only %zu of %d cameras sent a header within %lld s\n", headers,
                         kCameras, static_cast<long long>(kHeaderWait.count()));
            return state.SkipWithError("a camera sent no header");
        }
        if (!allCopying) return state.SkipWithError("a libavformat copy loop did not start");
        // Every side must do its whole job through the window, or its figure is not a camera's.
        if (running != kCameras || stayed != kCameras) {
            std::fprintf(stderr, "BM_ThirtyTwoCameras: %d clients and %d copy loops of %d ran through the window\n",
                         running, stayed, kCameras);
            return state.SkipWithError("a client or a copy loop ended inside the window");
        }
        // The null copies, alone: printed without a target.
        double nullShare = -1;
        {
            CopyLoops nulls(camera.url(), std::string(), kCameras);
            if (nulls.waitAllCopying(kHeaderWait)) {
                const auto from = std::chrono::steady_clock::now();
                const double before = nulls.cpu();
                std::this_thread::sleep_for(kWindow);
                const double used = nulls.cpu() - before;
                const double nullWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
                if (nulls.copying() == kCameras) nullShare = used / nullWall;
            }
        }
        if (nullShare < 0) return state.SkipWithError("a null copy loop did not start or ended inside the window");
        state.counters["core_pct_per_camera"] = 100.0 * clientCpu / wall / kCameras;
        state.counters["copy_core_pct_per_camera"] = 100.0 * copyCpu / wall / kCameras;
        state.counters["null_copy_core_pct_per_camera"] = 100.0 * nullShare / kCameras;
        state.counters["ratio"] = copyCpu > 0 ? clientCpu / copyCpu : 0;
        state.counters["ratio_null_copy"] = nullShare > 0 ? (clientCpu / wall) / nullShare : 0;
        state.counters["viewer_MBps_per_camera"] = static_cast<double>(bytes) / wall / 1e6 / kCameras;
        state.counters["first_header_ms"] = std::chrono::duration<double, std::milli>(firstHeader).count();
        state.counters["stop_ms"] = std::chrono::duration<double, std::milli>(longestStop).count();
    }
}

}  // namespace

// Each iteration pulls the 10 s file in real time (twice: both sides at once, then the null
// copy): five repetitions of the one, three of the many-camera run, are enough.
BENCHMARK(BM_PullVsFfmpegCopy)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThirtyTwoCameras)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const auto counter = benchratio::medianOf;
    return benchratio::runWithRatios(
        argc, argv,
        {{"client CPU / libavformat recording copy CPU (BM_PullVsFfmpegCopy)", "", "", 1.0, true,
          counter("BM_PullVsFfmpegCopy/iterations:1/repeats:5#ratio")},
         {"client CPU / libavformat null copy CPU (writes, enciphers nothing)", "", "", 0, true,
          counter("BM_PullVsFfmpegCopy/iterations:1/repeats:5#ratio_null_copy")},
         {"32 cameras: client CPU / libavformat recording copy CPU", "", "", 1.0, true,
          counter("BM_ThirtyTwoCameras/iterations:1/repeats:3#ratio")},
         {"32 cameras: client CPU / libavformat null copy CPU", "", "", 0, true,
          counter("BM_ThirtyTwoCameras/iterations:1/repeats:3#ratio_null_copy")},
         {"32 cameras: % of a core per camera", "", "", 1.0, true,
          counter("BM_ThirtyTwoCameras/iterations:1/repeats:3#core_pct_per_camera")},
         {"32 cameras: longest stop, ms", "", "", 200.0, true,
          counter("BM_ThirtyTwoCameras/iterations:1/repeats:3#stop_ms")}});
}
