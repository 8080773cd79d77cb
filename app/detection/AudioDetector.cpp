/*
 * Turns one camera's compressed audio into queued clips of loud sounds. A factory registered by
 * install builds the object; open then has to succeed before detect does anything. From there each
 * packet flows one way: detect drains the decoder, convert brings every frame to the common sample
 * format, and listen either measures it with volume or appends it to a recording that ends up in
 * CacheDB. The baseline, the fill level of the recording and the resampler's state carry over from
 * packet to packet, so packets must arrive in stream order.
 */
#include "app/detection/AudioDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/detection/CacheDB.h"
#include "core/foundation/Log.h"
#include "core/stream/CodecTags.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr double kFullScaleDb = 90.30873362;  // 20·log10(32767): the 16-bit scale over dBFS
constexpr int kBaselineBlock = 21;
constexpr double kLoudDb = 20.0;
constexpr double kRise = 0.2;
// Sizes the plane pointer array in convert, which turns away frames with more channels.
constexpr int kMaxChannels = 64;

// Packed and planar layouts are the same bytes when there is one channel, so both can skip the
// resampler.
bool isMonoFloatAt16k(AVSampleFormat format, int rate, int channels) {
    return rate == AudioDetector::kSampleRate && channels == 1 &&
           (format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP);
}

// One sample's square on the wrapped 16-bit scale: times 32,767, the nearest integer (halves
// to even, as lrintf; below 2^22 adding and taking away 1.5 * 2^23 rounds without a library
// call), its low 16 bits as a signed value.
inline int64_t square16(float sample) {
    const float x = sample * 32767.0f;
    const int64_t nearest =
        std::fabs(x) < 4194304.0f ? static_cast<int64_t>((x + 12582912.0f) - 12582912.0f) : std::llrintf(x);
    // Loud input wraps instead of clipping: a sample of 1.5 scales to 49150.5, rounds to 49150 and
    // becomes 49150 - 65536 = -16386.
    const auto wrapped = static_cast<int16_t>(static_cast<uint16_t>(nearest));
    return static_cast<int64_t>(wrapped) * wrapped;
}

}  // namespace

AudioDetector::AudioDetector(uint32_t cameraId)
    : m_iCameraId(cameraId),
      m_pCapture(new uint8_t[kCaptureBytes]),
      m_pWork(new float[kWorkSamples]) {
    log("AudioDetector: %s", av_version_info());
}

AudioDetector::~AudioDetector() { release(); }

// The FFmpeg free calls accept null and reset the pointers, so this works on a half-built decoder
// and may run twice. With m_bOpened cleared, open can be tried again.
void AudioDetector::release() {
    swr_free(&m_resampler);
    avcodec_free_context(&m_codec);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    m_bOpened = false;
}

void AudioDetector::install() {
    StreamAudioDetector::installFactory(
        [](uint32_t cameraId) -> std::unique_ptr<StreamAudioDetector> { return std::make_unique<AudioDetector>(cameraId); });
}

bool AudioDetector::open(const t_VideoHeader& networkHeader, const std::string& audioConfig) {
    if (m_bOpened) return false;
    // The fields are used only from this copy, after video_read_header has run on it; the caller's
    // header stays as it was.
    t_VideoHeader header = networkHeader;
    video_read_header(&header);
    const auto codecId = static_cast<AVCodecID>(codectags::codecIdOf(false, header.audio_codec_tag));
    log("AudioDetector: AVCodecID %i, %i", static_cast<int>(codecId), static_cast<int>(header.sample_rate));
    const AVCodec* decoder = codecId == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(codecId);
    if (!decoder) {
        log("AudioDetector: pCodec==NULL %i", static_cast<int>(codecId));
        return false;
    }
    m_codec = avcodec_alloc_context3(decoder);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_codec || !m_frame || !m_packet) {
        release();
        return false;
    }
    m_codec->thread_count = 1;
    m_codec->sample_rate = static_cast<int>(header.sample_rate);
    av_channel_layout_default(&m_codec->ch_layout, header.channels > 0 ? header.channels : 1);
    const AVRational timeBase{1, header.time_scale > 0 ? header.time_scale : 1000};
    m_codec->time_base = timeBase;
    m_codec->pkt_timebase = timeBase;
    m_codec->bits_per_coded_sample = 16;
    // The codec configuration has to be in the context before avcodec_open2 reads it. substr takes
    // at most the size the header gives and simply yields the whole text when that is shorter.
    if (!codectags::setConfig(m_codec, audioConfig.substr(0, header.audio_extradata_size)) ||
        avcodec_open2(m_codec, decoder, nullptr) < 0) {
        log("AudioDetector: avcodec_open2 < 0");
        release();
        return false;
    }
    log("pCodecCtx->sample_rate %i", m_codec->sample_rate);
    // A decoder that already delivers the target format needs no resampler, so m_resampler may
    // stay null after a successful open.
    if (!isMonoFloatAt16k(m_codec->sample_fmt, m_codec->sample_rate, m_codec->ch_layout.nb_channels) &&
        !makeResampler(m_codec->ch_layout, m_codec->sample_fmt, m_codec->sample_rate)) {
        release();
        return false;
    }
    m_bOpened = true;
    log("AudioDetector opened: codec %i, sample_rate %i", static_cast<int>(codecId), m_codec->sample_rate);
    return true;
}

// From the decoder's (or a frame's) rate, format and layout to 16 kHz mono planar float.
bool AudioDetector::makeResampler(const AVChannelLayout& layout, int format, int rate) {
    // Dropping the old context first means a failure leaves null here, and convert tries again on
    // the next frame.
    swr_free(&m_resampler);
    AVChannelLayout in{};
    const int channels = layout.nb_channels;
    if (channels == 1) {
        in = AV_CHANNEL_LAYOUT_MONO;
    } else if (channels == 2) {
        in = AV_CHANNEL_LAYOUT_STEREO;
    } else if (av_channel_layout_copy(&in, &layout) < 0) {
        log("Could not allocate resampler context");
        return false;
    }
    AVChannelLayout out = AV_CHANNEL_LAYOUT_MONO;
    const int made = swr_alloc_set_opts2(&m_resampler, &out, AV_SAMPLE_FMT_FLTP, kSampleRate, &in,
                                         static_cast<AVSampleFormat>(format), rate, 0, nullptr);
    // A copied layout can own memory, so it is freed before the result is checked, which covers
    // both outcomes.
    av_channel_layout_uninit(&in);
    if (made < 0 || !m_resampler) {
        log("Could not allocate resampler context");
        return false;
    }
    if (swr_init(m_resampler) < 0) {
        log("Failed to initialize the resampler context");
        swr_free(&m_resampler);
        return false;
    }
    log("initialized the resampler context");
    // Recorded only on success; convert compares each frame with these three values to notice a
    // format change.
    m_inFormat = format;
    m_inRate = rate;
    m_inChannels = channels;
    return true;
}

void AudioDetector::detect(const t_VideoPacket& packet) {
    if (!m_bOpened || packet.size == 0 || !packet.data) return;
    // The packet is copied into a buffer from av_new_packet because FFmpeg decoders may read past
    // the end and need its zeroed padding.
    if (av_new_packet(m_packet, static_cast<int>(packet.size)) < 0) return;
    std::memcpy(m_packet->data, packet.data, packet.size);
    m_packet->pts = packet.time;
    m_packet->dts = packet.time;
    m_packet->pos = -1;
    const int sent = avcodec_send_packet(m_codec, m_packet);
    av_packet_unref(m_packet);
    if (sent < 0) {
        log("AudioDetector: %s", "Error submitting the packet to the decoder\n");
        return;
    }
    bool decoded = false;
    // One packet can yield no frame or several. Reading until the decoder asks for more input
    // keeps it ready to accept the next packet.
    for (;;) {
        const int got = avcodec_receive_frame(m_codec, m_frame);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
        if (got < 0) {
            log("AudioDetector: %s", "Error during decoding\n");
            break;
        }
        convert(m_frame);
        av_frame_unref(m_frame);
        decoded = true;
    }
    if (decoded) m_decoded++;
}

// A frame already in 16 kHz mono float goes as it is; any other is resampled in pieces
// whose output fits the work buffer, each piece listened to as a frame of its own.
void AudioDetector::convert(const AVFrame* frame) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    if (frame->nb_samples <= 0 || channels <= 0 || channels > kMaxChannels) return;
    if (isMonoFloatAt16k(format, frame->sample_rate, channels)) {
        listen(reinterpret_cast<const float*>(frame->extended_data[0]), frame->nb_samples);
        return;
    }
    // Made again when the decoder's output changed after it opened.
    if (!m_resampler || format != m_inFormat || frame->sample_rate != m_inRate || channels != m_inChannels) {
        if (!makeResampler(frame->ch_layout, format, frame->sample_rate)) return;
    }
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    // Bytes from one sample to the next within a plane: 4 for packed 16-bit stereo (2 bytes times
    // 2 channels), but 2 when the same audio is planar.
    const int step = av_get_bytes_per_sample(format) * (planar ? 1 : channels);
    const int planes = planar ? channels : 1;
    // Input samples whose output stays well inside the work buffer.
    const int64_t rate = frame->sample_rate > 0 ? frame->sample_rate : kSampleRate;
    // The 256 samples of slack leave room for what the resampler held back earlier. At 48,000 Hz a
    // piece is 31,744 * 3 = 95,232 input samples, giving about 31,744 out of the 32,000 that fit.
    const int piece = static_cast<int>(std::max<int64_t>(1, (kWorkSamples - 256) * rate / kSampleRate));
    const uint8_t* in[kMaxChannels];
    uint8_t* out = reinterpret_cast<uint8_t*>(m_pWork.get());
    for (int done = 0; done < frame->nb_samples;) {
        const int count = std::min(piece, frame->nb_samples - done);
        for (int p = 0; p < planes; ++p) in[p] = frame->extended_data[p] + static_cast<size_t>(done) * step;
        const int converted = swr_convert(m_resampler, &out, kWorkSamples, in, count);
        if (converted < 0) return;
        // Zero is normal: the resampler can keep a short input inside until more arrives.
        if (converted > 0) listen(m_pWork.get(), converted);
        done += count;
    }
}

double AudioDetector::volume(const float* samples, int count) {
    int64_t sum = 0;
    int i = 0;
#if defined(__SSE2__)
    // Four at a time: the conversion rounds halves to even as lrintf does, exactly while the
    // scaled value stays inside 32 bits; a block with anything else goes the scalar way.
    const __m128 scale = _mm_set1_ps(32767.0f), limit = _mm_set1_ps(2147483520.0f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128i low16 = _mm_set1_epi32(0xffff), zero = _mm_setzero_si128();
    __m128i lanes = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_mul_ps(_mm_loadu_ps(samples + i), scale);
        // The not-less-than comparison is also true for NaN, so such blocks take the scalar path
        // too.
        if (_mm_movemask_ps(_mm_cmpnlt_ps(_mm_and_ps(x, magnitude), limit))) {
            for (int k = 0; k < 4; ++k) sum += square16(samples[i + k]);
            continue;
        }
        // The low 16 bits of each, squared as signed 16-bit values into 32 bits.
        const __m128i wrapped = _mm_and_si128(_mm_cvtps_epi32(x), low16);
        // The upper half of each lane is zero, so the pairwise sum is just the low half squared.
        // It is at most 2^30, never negative, which lets the unpacking with zeros widen it to 64
        // bits.
        const __m128i squares = _mm_madd_epi16(wrapped, wrapped);
        lanes = _mm_add_epi64(lanes, _mm_unpacklo_epi32(squares, zero));
        lanes = _mm_add_epi64(lanes, _mm_unpackhi_epi32(squares, zero));
    }
    int64_t pair[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pair), lanes);
    sum += pair[0] + pair[1];
#endif
    // Handles the last one to three samples, or all of them in a build without SSE2.
    for (; i < count; ++i) sum += square16(samples[i]);
    // A constant 0.5 scales to 16383.5, rounds to 16384 and gives 84.29 dB, which listen reports
    // as about -6.02 dBFS.
    return 10.0 * std::log10(static_cast<double>(sum) / count);
}

void AudioDetector::listen(const float* samples, int count) {
    m_lastSamples = samples;
    m_lastCount = count;
    // While a recording runs, the level and the baseline stand still, so the loud sound does not
    // raise its own reference.
    if (!m_bCapturing.load()) {
        const double v = volume(samples, count);
        // Silence gives minus infinity and an empty block NaN; both fail this test and stay out of
        // the mean.
        if (v > 0) {
            m_dVolumeSum += v;
            m_iVolumeCount++;
        }
        m_level = std::isfinite(v) ? v - kFullScaleDb : -100.0;
        // Blocks do not overlap, and the frame that completes one is judged against the new mean.
        // Twenty frames at 40 dB and one at 61 give 861 / 21 = 41, so that last frame rises by
        // 0.49 and starts a recording.
        if (m_iVolumeCount >= kBaselineBlock) {
            m_dBaseline = m_dVolumeSum / m_iVolumeCount;
            m_dVolumeSum = 0;
            m_iVolumeCount = 0;
        }
        if (m_dBaseline.load() == 0) m_dBaseline = 1.0;
        const double rise = (v - m_dBaseline.load()) / m_dBaseline.load();
        // The rise is a fraction of the decibel figure: over a baseline of 50 a frame must pass
        // 60. The fixed floor keeps near-silence out, as 13 dB over a baseline of 10 rises enough
        // but is still too quiet.
        if (v > kLoudDb && rise > kRise) {
            m_bCapturing = true;
            log("Audio soundDetected: %f %f", v, rise);
        }
    }
    // The flag is read again so that the frame that set it becomes the start of the clip.
    if (!m_bCapturing.load()) return;
    if (m_iCaptured < kClipBytes) {
        // Only what the recording still holds; the rest of a long frame is dropped.
        const int bytes = std::min(count * static_cast<int>(sizeof(float)), kCaptureBytes - m_iCaptured);
        std::memcpy(m_pCapture.get() + m_iCaptured, samples, static_cast<size_t>(bytes));
        m_iCaptured += bytes;
    }
    // Frames rarely end exactly on the clip size. With 1,024 samples (4,096 bytes) each, the 47th
    // brings the total to 192,512; the first 192,000 bytes are queued and the other 512 are
    // discarded by the reset.
    if (m_iCaptured >= kClipBytes) {
        // A refused sound (a full queue) is lost; listening goes on.
        CacheDB::getInstance()->addAISound(static_cast<int>(m_iCameraId), m_pCapture.get(), kClipBytes);
        m_iCaptured = 0;
        m_bCapturing = false;
    }
}
