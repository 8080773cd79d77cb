// The loud-sound detector per 1,024-sample AAC frame (8 kHz mono, as cameras send it, with
// the ADTS header the stream client puts in front), against FFmpeg's own decoding and
// resampling of the same packets to 16 kHz mono float in the same run: on quiet noise, where
// it only listens, and on noise with a tone, where it records and queues 3 s clips (192,000
// bytes into the work queue) most of the time. On the tone the reference also stores the
// clips the detector queues, as many a pass, through the queue's insert on a bare SQLite
// database made like the queue's; the ratio against decoding alone stays printed. The rows
// with targets are timed in pairs (BM_PairedDetect).
#include <stdlib.h>
#include <uuid/uuid.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/detection/AudioDetector.h"
#include "app/detection/CacheDB.h"
#include "bench/BareQueueSql.h"
#include "bench/ProcessUsage.h"
#include "bench/RatioReport.h"
#include "core/stream/AdtsContext.h"
#include "tests/app/detection/SoundSamples.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr uint32_t kMp4a = 0x6134706D;

struct Clip {
    std::string config;
    std::vector<std::string> packets;  // ADTS header and raw frame
};

// Eight seconds of 8 kHz mono AAC: quiet noise alone (the detector listens), or four seconds
// of it and four of a tone (it records and queues clips most of the time).
Clip makeClip(bool tone) {
    Clip c;
    std::string folder = "/dev/shm/velqon-bench-XXXXXX";
    if (!mkdtemp(folder.data())) return c;
    const std::string file = folder + "/clip.aac";
    const std::string noise = "anoisesrc=color=white:amplitude=0.01:sample_rate=8000:duration=";
    const std::string err =
        tone ? soundtest::ffmpeg({"-f", "lavfi", "-i", noise + "4", "-f", "lavfi", "-i",
                                  "sine=frequency=1000:duration=4:sample_rate=8000", "-filter_complex",
                                  "[0][1]concat=n=2:v=0:a=1", "-ac", "1", "-c:a", "aac", "-b:a", "32k", "-f", "adts", file})
             : soundtest::ffmpeg({"-f", "lavfi", "-i", noise + "8", "-ac", "1", "-c:a", "aac", "-b:a", "32k", "-f",
                                  "adts", file});
    if (err.empty()) {
        const streamtest::AdtsSample aac = streamtest::splitAdts(soundtest::readFile(file));
        c.config = aac.audioSpecificConfig;
        ADTSContext adts = adts_parse_header(c.config);
        for (const std::string& frame : aac.frames) {
            std::string framed;
            if (packet_add_adts(adts, reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), framed))
                c.packets.push_back(framed);
        }
    }
    std::filesystem::remove_all(folder);
    return c;
}

const Clip& clip(bool tone) {
    static const Clip quiet = makeClip(false), loud = makeClip(true);
    return tone ? loud : quiet;
}

t_VideoPacket packetOf(const std::string& bytes) {
    t_VideoPacket packet;
    packet.type = FRAME_TYPE_AUDIO;
    packet.size = static_cast<uint32_t>(bytes.size());
    packet.data = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()));
    return packet;
}

// How many clips the detector queues in one pass of a clip, once its baseline has settled
// (the third pass).
size_t clipsPerPass(const Clip& c, const t_VideoHeader& header) {
    AudioDetector detector(2);
    if (!detector.open(header, c.config)) return 0;
    size_t queued = 0;
    for (int pass = 0; pass < 3; ++pass) {
        for (const std::string& packet : c.packets) detector.detect(packetOf(packet));
        queued = soundtest::takeQueued().size();
    }
    return queued;
}

t_VideoHeader headerOf(const Clip& c) {
    t_VideoHeader header;
    header.audio_codec_tag = kMp4a;
    header.channels = 1;
    header.sample_rate = 8000;
    header.time_scale = 1000;
    header.audio_extradata_size = static_cast<uint16_t>(c.config.size());
    prepareVideoHeader(header);
    return header;
}

void BM_AudioDetector(benchmark::State& state) {
    const Clip& c = clip(state.range(0) != 0);
    if (c.packets.empty()) return state.SkipWithError("ffmpeg could not make the clip");
    const t_VideoHeader header = headerOf(c);
    AudioDetector detector(1);
    if (!detector.open(header, c.config)) return state.SkipWithError("the detector does not open");
    size_t next = 0;
    for (auto _ : state) {
        detector.detect(packetOf(c.packets[next]));
        if (++next == c.packets.size()) {
            next = 0;
            // Keeps the queue taking sounds, as the detection worker does.
            state.PauseTiming();
            soundtest::takeQueued();
            state.ResumeTiming();
        }
    }
}

// The queue's table and its insert on a private temporary database, as the queue makes
// them, with a random id per row; emptied between passes as the detector's queue is.
class BareQueue {
public:
    BareQueue() : m_db(barequeue::open()), m_insert(barequeue::prepare(m_db, barequeue::kInsert)) {}
    ~BareQueue() {
        sqlite3_finalize(m_insert);
        sqlite3_close(m_db);
    }
    void insert(const std::string& samples) {
        uuid_t id;
        uuid_generate_random(id);
        char text[37];
        uuid_unparse_lower(id, text);
        sqlite3_bind_text(m_insert, 1, text, 36, SQLITE_TRANSIENT);
        sqlite3_bind_int(m_insert, 2, 1);
        sqlite3_bind_int(m_insert, 3, CacheDB::AI_TYPE_SOUND);
        sqlite3_bind_int(m_insert, 4, 0);
        sqlite3_bind_blob(m_insert, 5, samples.data(), static_cast<int>(samples.size()), SQLITE_STATIC);
        sqlite3_bind_int(m_insert, 6, static_cast<int>(samples.size()));
        sqlite3_bind_int(m_insert, 7, 3);  // the sound priority
        sqlite3_bind_int(m_insert, 8, static_cast<int>(time(nullptr)));
        sqlite3_step(m_insert);
        barequeue::done(m_insert);
    }
    void empty() { sqlite3_exec(m_db, "DELETE FROM ai_cache;", nullptr, nullptr, nullptr); }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_insert;
};

// FFmpeg alone: the same packets decoded and resampled to 16 kHz mono float; with `clips`,
// also that many clips a pass stored through the bare queue, spread over the pass.
class FfmpegListener {
public:
    FfmpegListener(const Clip& c, size_t clips) : m_clip(c), m_clips(clips) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
        m_decoder = avcodec_alloc_context3(codec);
        m_decoder->sample_rate = 8000;
        av_channel_layout_default(&m_decoder->ch_layout, 1);
        m_decoder->extradata = static_cast<uint8_t*>(av_mallocz(c.config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(m_decoder->extradata, c.config.data(), c.config.size());
        m_decoder->extradata_size = static_cast<int>(c.config.size());
        avcodec_open2(m_decoder, codec, nullptr);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        swr_alloc_set_opts2(&m_swr, &mono, AV_SAMPLE_FMT_FLTP, 16000, &m_decoder->ch_layout, m_decoder->sample_fmt,
                            8000, 0, nullptr);
        swr_init(m_swr);
    }
    ~FfmpegListener() {
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        swr_free(&m_swr);
        avcodec_free_context(&m_decoder);
    }
    // One packet; true when it ended a pass (the queue is to be emptied, untimed).
    bool take() {
        const std::string& bytes = m_clip.packets[m_next];
        const size_t every = m_clips ? m_clip.packets.size() / m_clips : 0;
        if (m_clips && m_next % every == 0 && m_next / every < m_clips) m_queue.insert(m_samples);
        m_next = (m_next + 1) % m_clip.packets.size();
        av_new_packet(m_packet, static_cast<int>(bytes.size()));
        memcpy(m_packet->data, bytes.data(), bytes.size());
        avcodec_send_packet(m_decoder, m_packet);
        av_packet_unref(m_packet);
        while (avcodec_receive_frame(m_decoder, m_frame) >= 0) {
            uint8_t* dst = reinterpret_cast<uint8_t*>(m_out.data());
            benchmark::DoNotOptimize(swr_convert(m_swr, &dst, 32000,
                                                 const_cast<const uint8_t**>(m_frame->extended_data),
                                                 m_frame->nb_samples));
            av_frame_unref(m_frame);
        }
        return m_next == 0;
    }
    void emptyQueue() { m_queue.empty(); }

private:
    const Clip& m_clip;
    size_t m_clips;
    AVCodecContext* m_decoder = nullptr;
    SwrContext* m_swr = nullptr;
    AVPacket* m_packet = av_packet_alloc();
    AVFrame* m_frame = av_frame_alloc();
    std::vector<float> m_out = std::vector<float>(32000);
    // The 3 s of 16 kHz float samples a queued clip holds.
    const std::string m_samples = std::string(192000, '\x01');
    BareQueue m_queue;
    size_t m_next = 0;
};

// Argument 0: quiet noise; 1: noise and a tone; 2: the tone, and the detector's clips stored.
void BM_FfmpegDecodeResample(benchmark::State& state) {
    const Clip& c = clip(state.range(0) != 0);
    if (c.packets.empty()) return state.SkipWithError("ffmpeg could not make the clip");
    const size_t clips = state.range(0) == 2 ? clipsPerPass(c, headerOf(c)) : 0;
    if (state.range(0) == 2 && clips == 0) return state.SkipWithError("the detector queued no clip");
    FfmpegListener listener(c, clips);
    for (auto _ : state) {
        if (listener.take() && clips) {
            state.PauseTiming();
            listener.emptyQueue();
            state.ResumeTiming();
        }
    }
}

// The detector and the reference above (decoding alone on quiet noise; on the tone, also
// storing the clips) in turn in one loop, a pass of the clip each, which goes first
// alternating, each timed by the thread's CPU clock; the queues are emptied between passes,
// untimed. "ratio" is the reference's time over the detector's.
void BM_PairedDetect(benchmark::State& state) {
    const bool tone = state.range(0) != 0;
    const Clip& c = clip(tone);
    if (c.packets.empty()) return state.SkipWithError("ffmpeg could not make the clip");
    const t_VideoHeader header = headerOf(c);
    const size_t clips = tone ? clipsPerPass(c, header) : 0;
    if (tone && clips == 0) return state.SkipWithError("the detector queued no clip");
    AudioDetector detector(1);
    if (!detector.open(header, c.config)) return state.SkipWithError("the detector does not open");
    FfmpegListener listener(c, clips);
    auto detectPass = [&] {
        for (const std::string& packet : c.packets) detector.detect(packetOf(packet));
    };
    auto referencePass = [&] {
        while (!listener.take()) {
        }
    };
    // Both warmed alike, and the detector's baseline settled, before the first timed pass.
    for (int pass = 0; pass < 3; ++pass) {
        detectPass();
        referencePass();
        soundtest::takeQueued();
        listener.emptyQueue();
    }
    double detectSeconds = 0, referenceSeconds = 0;
    for (auto _ : state) {
        procusage::timeInTurn(state.iterations(), detectPass, referencePass, detectSeconds, referenceSeconds);
        soundtest::takeQueued();
        listener.emptyQueue();
    }
    state.counters["ratio"] = detectSeconds > 0 ? referenceSeconds / detectSeconds : 0;
}

// A second each: at the runner's 0.2 s a frame's 25 us left the ratios swinging by a fifth.
BENCHMARK(BM_AudioDetector)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(BM_FfmpegDecodeResample)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MinTime(1);
// The rows with targets: separate runs of the two sides met different spells of the machine
// (the recording row read 0.96 in one full run and 0.85 in the next, the code unchanged).
BENCHMARK(BM_PairedDetect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatios(
        argc, argv,
        {{"detect per AAC frame, listening, vs FFmpeg decode + resample", "", "", 1 / 1.1, false,
          benchratio::medianOf("BM_PairedDetect/0/min_time:1.000#ratio")},
         {"detect per AAC frame, recording clips, vs the same storing the clips", "", "", 1 / 1.1, false,
          benchratio::medianOf("BM_PairedDetect/1/min_time:1.000#ratio")},
         {"detect per AAC frame, recording clips, vs decode + resample alone", "BM_AudioDetector/1/min_time:1.000",
          "BM_FfmpegDecodeResample/1/min_time:1.000", 0}});
}
