// The group encipherment of a 1080p camera stream (video 2-200 KB, AAC 10-400 B, in stream
// order, a group per second) beside OpenSSL's own EVP AES-128-CBC loop over the same
// record bytes, timed in the same iterations. The counter "ratio" is the project's
// throughput over OpenSSL's; the target is at least 0.8.
//
// The camera stream client's video_write_packet over the same stream with 0, 1 and 4
// viewers (a peer sender that only counts), local recording into a store on tmpfs and a
// started clip cache, beside a plain recorder doing the same job: the same OpenSSL loop
// writing what it enciphers through FFmpeg's buffered file output into a file on the same
// tmpfs, a file a minute; target at least 0.6. The ratio to the OpenSSL loop alone, which
// writes nothing, is printed beside it without a target.
extern "C" {
#include <libavformat/avio.h>
}

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/foundation/OpenSslHandles.h"
#include "core/storage/LocalStorage.h"
#include "core/storage/LocalStorageStreamStore.h"
#include "core/storage/SystemDB.h"
#include "core/stream/ClipCache.h"
#include "core/stream/EncryptVideoClient.h"
#include "core/stream/PeerSender.h"
#include "core/stream/StreamRecordingStore.h"
#include "core/stream/VideoFormat.h"
#include "core/stream/VideoGroupCipher.h"
#include "core/upload/LocalStorageB2Cache.h"
#include "bench/CameraMix.h"
#include "bench/RatioReport.h"
#include "bench/StreamBenchSupport.h"

namespace {

const std::string kKey = "0123456789abcdef";

struct StreamPacket {
    t_VideoPacket packet;
    bool groupStart;
};

// Ten seconds of a 1080p stream at 25 fps (key frame 150-200 KB each second, other frames
// 2-40 KB) with 48 kHz AAC (about 47 frames a second), interleaved by time.
struct RecordedStream : CameraMix {
    std::vector<StreamPacket> packets;

    RecordedStream() : CameraMix(1080, 250, 25, {150000, 200000}, {2000, 40000}, {10, 400}, 21) {
        for (const t_VideoPacket& p : CameraMix::packets) packets.push_back({p, p.type == FRAME_TYPE_KEY});
    }
};

const RecordedStream& recorded() {
    static const RecordedStream stream;
    return stream;
}

void BM_GroupCipherVsOpenSsl(benchmark::State& state) {
    const RecordedStream& stream = recorded();
    size_t released = 0;
    VideoGroupCipher cipher([] { return kKey; }, [&](const std::string& run) {
        released += run.size();
        return true;
    });

    OpenSslCbcLoop reference(kKey);

    using Clock = std::chrono::steady_clock;
    Clock::duration project{}, openssl{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (const StreamPacket& p : stream.packets) {
            if (p.groupStart) {
                std::string unit = cipher.keyFrameUnit(p.packet);
                benchmark::DoNotOptimize(unit.data());
            } else {
                cipher.pushPacket(p.packet);
            }
        }
        cipher.resetIV();
        auto t1 = Clock::now();
        // OpenSSL's loop: each key frame alone from a zero IV, the chain as one CBC stream.
        reference.run(stream);
        benchmark::DoNotOptimize(reference.out());
        auto t2 = Clock::now();
        project += t1 - t0;
        openssl += t2 - t1;
    }
    benchmark::DoNotOptimize(released);
    double total = static_cast<double>(stream.bytes) * static_cast<double>(state.iterations());
    double projectRate = total / std::chrono::duration<double>(project).count();
    double opensslRate = total / std::chrono::duration<double>(openssl).count();
    state.counters["project_MBps"] = projectRate / 1e6;
    state.counters["openssl_MBps"] = opensslRate / 1e6;
    state.counters["ratio"] = projectRate / opensslRate;
    state.SetBytesProcessed(static_cast<int64_t>(stream.bytes) * state.iterations());
}

// OpenSSL's loop of BM_GroupCipherVsOpenSsl, once over the stream.
class OpenSslLoop {
public:
    OpenSslLoop() : m_ctx(EVP_CIPHER_CTX_new()), m_out(256 * 1024) {
        EVP_EncryptInit_ex2(m_ctx.get(), EVP_aes_128_cbc(), reinterpret_cast<const unsigned char*>(kKey.data()), m_zero,
                            nullptr);
        EVP_CIPHER_CTX_set_padding(m_ctx.get(), 0);
    }
    // Each record's cipher text goes to `file` when one is given.
    void run(const RecordedStream& stream, AVIOContext* file = nullptr) {
        for (size_t i = 0; i < stream.packets.size(); ++i) {
            const std::string& record = stream.records[i];
            if (stream.packets[i].groupStart) EVP_EncryptInit_ex2(m_ctx.get(), nullptr, nullptr, m_zero, nullptr);
            int written = 0;
            EVP_EncryptUpdate(m_ctx.get(), m_out.data(), &written, reinterpret_cast<const unsigned char*>(record.data()),
                              static_cast<int>(record.size()));
            benchmark::DoNotOptimize(m_out.data());
            if (file) avio_write(file, m_out.data(), written);
            if (stream.packets[i].groupStart) EVP_EncryptInit_ex2(m_ctx.get(), nullptr, nullptr, m_zero, nullptr);
        }
    }

private:
    ossl::CipherCtx m_ctx;
    const unsigned char m_zero[16] = {};
    std::vector<unsigned char> m_out;
};

// A plain recorder: the OpenSSL loop's cipher text through FFmpeg's file output (its
// 32 KB buffer, as `ffmpeg -c copy` writes) into a file a minute of stream time.
class RecordingOpenSslLoop {
public:
    explicit RecordingOpenSslLoop(std::string folder) : m_folder(std::move(folder)) {}
    ~RecordingOpenSslLoop() {
        avio_closep(&m_file);
        dropClosed();
    }
    // Ten seconds of the stream; the file is closed after six of them, as the store's is.
    bool run(const RecordedStream& stream) {
        if (!m_file) {
            m_path = m_folder + "/reference-" + std::to_string(++m_files) + ".bin";
            if (avio_open(&m_file, m_path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
        }
        m_loop.run(stream, m_file);
        if (++m_runs % 6 == 0) {
            avio_closep(&m_file);
            m_closed.push_back(m_path);
        }
        return true;
    }
    // Outside the timing, as the bench drops the store's kept clips.
    void dropClosed() {
        std::error_code ignored;
        for (const std::string& path : m_closed) std::filesystem::remove(path, ignored);
        m_closed.clear();
    }

private:
    OpenSslLoop m_loop;
    std::string m_folder, m_path;
    std::vector<std::string> m_closed;
    AVIOContext* m_file = nullptr;
    int m_files = 0, m_runs = 0;
};

void BM_ClientWritePacketVsOpenSsl(benchmark::State& state) {
    const RecordedStream& stream = recorded();
    constexpr uint32_t kCamera = 7;
    AccountData::getInstance()->setCameraKey(kKey);
    TmpfsStore tmpfs(kKey);
    LocalStorageStreamStore adapter(tmpfs.store.get());
    StreamRecordingStore::install(&adapter);
    CountingPeers peers;
    PeerSender::install(&peers);
    ClipCache::installFactory([] { return std::make_unique<LocalStorageB2Cache>(); });
    MYJson::Value plan(MYJson::objectValue);
    plan["id"] = 1;
    plan["camera_id"] = kCamera;
    AccountData::getInstance()->updateStorageSpaceData(plan);
    {
        EncryptVideoClient client("rtsp://127.0.0.1/bench", 0, kCamera, false, false);
        client.init();
        client.m_bPeerMode = true;
        client.setStreamRunner([&client] { client.holdUntilStopped(); });
        client.start();
        for (int64_t i = 0; i < state.range(0); ++i) client.peerStart(0x5000000u + static_cast<uint32_t>(i));
        client.startRecording(0);  // the clip cache
        client.startLocalRecording();
        client.m_videoHeader.video_codec_tag = 0x31637661;
        client.m_videoHeader.width = 1920;
        client.m_videoHeader.height = 1080;
        client.m_videoHeader.video_extradata_size = 8;
        const std::string config(8, '\x01');
        client.video_write_header(&client.m_videoHeader, config, "");
        client.startClipCache(client.m_videoHeader, config);

        OpenSslLoop openssl;
        RecordingOpenSslLoop recorder(tmpfs.folder);
        // The thread's CPU time: the store's writes count, a busy machine's waits do not.
        auto cpuNow = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
        };
        std::chrono::nanoseconds project{}, reference{}, encipherOnly{};
        uint32_t base = 0;
        for (auto _ : state) {
            auto t0 = cpuNow();
            for (const StreamPacket& p : stream.packets) {
                t_VideoPacket packet = p.packet;
                packet.time += base;
                benchmark::DoNotOptimize(client.video_write_packet(&packet, nullptr, p.groupStart));
            }
            auto t1 = cpuNow();
            if (!recorder.run(stream)) return state.SkipWithError("no reference file on tmpfs");
            auto t2 = cpuNow();
            openssl.run(stream);
            auto t3 = cpuNow();
            project += t1 - t0;
            reference += t2 - t1;
            encipherOnly += t3 - t2;
            base += 10000;
            tmpfs.dropKept();
            recorder.dropClosed();
        }
        double total = static_cast<double>(stream.bytes) * static_cast<double>(state.iterations());
        double projectRate = total / std::chrono::duration<double>(project).count();
        double recorderRate = total / std::chrono::duration<double>(reference).count();
        double opensslRate = total / std::chrono::duration<double>(encipherOnly).count();
        state.counters["project_MBps"] = projectRate / 1e6;
        state.counters["recorder_MBps"] = recorderRate / 1e6;
        state.counters["openssl_MBps"] = opensslRate / 1e6;
        state.counters["ratio"] = projectRate / recorderRate;
        state.counters["ratio_encipher_only"] = projectRate / opensslRate;
        state.SetBytesProcessed(static_cast<int64_t>(stream.bytes) * state.iterations());
        client.stopAll();
    }
    ClipCache::installFactory(nullptr);
    PeerSender::install(nullptr);
    StreamRecordingStore::install(nullptr);
}

}  // namespace

BENCHMARK(BM_GroupCipherVsOpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientWritePacketVsOpenSsl)->Arg(0)->Arg(1)->Arg(4)->ArgName("viewers")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    auto counter = [](std::string name, std::string ratio = "ratio") {
        return [name, ratio](const benchratio::Recorder& runs) { return runs.median(name + "#" + ratio); };
    };
    std::vector<benchratio::Ratio> ratios{
        {"group encipherment / OpenSSL loop", "", "", 0.8, false, counter("BM_GroupCipherVsOpenSsl")}};
    for (const char* viewers : {"0", "1", "4"}) {
        const std::string run = std::string("BM_ClientWritePacketVsOpenSsl/viewers:") + viewers;
        ratios.push_back({std::string("video_write_packet / OpenSSL loop writing to tmpfs, viewers ") + viewers, "", "",
                          0.6, false, counter(run)});
        ratios.push_back({std::string("video_write_packet / OpenSSL loop alone (writes nothing), viewers ") + viewers,
                          "", "", 0, false, counter(run, "ratio_encipher_only")});
    }
    return benchratio::runWithRatios(argc, argv, ratios);
}
