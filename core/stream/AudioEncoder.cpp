/*
 * Passes AAC frames on to the camera buffer and turns each one into a loudness figure for a
 * listener. A frame enters through pushFrame, is fed to CameraServer, then goes through decode,
 * which hands back 16-bit samples one at a time; their squares are summed and loudness turns the
 * sum into decibels. decordFrame uses the same decode to fill a caller's buffer instead. Both
 * share one FFmpeg context, packet and frame, so they take m_decoderLock first. The object begins
 * in the running state, so start is needed only after stopRun.
 */
#include "core/stream/AudioEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/foundation/Log.h"
#include "core/stream/AudioController.h"
#include "core/stream/CameraServer.h"

// FFmpeg's free functions take the address of a pointer and null it; here that is the deleter's
// own parameter, while the unique_ptr forgets its copy itself.
void AudioEncoder::ContextFree::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void AudioEncoder::PacketFree::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void AudioEncoder::FrameFree::operator()(AVFrame* frame) const { av_frame_free(&frame); }

AudioEncoder::AudioEncoder(AudioController* player, VolumeSink volumes)
    : m_player(player), m_volumes(std::move(volumes)) {
    log("AudioEncoder::AudioEncoder()");
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) {
        std::fprintf(stderr, "Codec not found\n");
        return;
    }
    std::unique_ptr<AVCodecContext, ContextFree> context(avcodec_alloc_context3(codec));
    if (!context) {
        std::fprintf(stderr, "Could not allocate audio codec context\n");
        return;
    }
    // Raw frames carry no configuration: the decoder gets the buffer's own (ADTS frames bring
    // theirs and are read as such).
    context->extradata = static_cast<uint8_t*>(av_mallocz(sizeof kCameraAudioConfig + AV_INPUT_BUFFER_PADDING_SIZE));
    // av_mallocz zeroes the padding that FFmpeg may read past the data, and extradata_size leaves
    // that padding out. The context owns the block and frees it with itself.
    if (context->extradata != nullptr) {
        std::memcpy(context->extradata, kCameraAudioConfig, sizeof kCameraAudioConfig);
        context->extradata_size = sizeof kCameraAudioConfig;
    }
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet || avcodec_open2(context.get(), codec, nullptr) < 0) {
        std::fprintf(stderr, "Could not open codec\n");
        return;
    }
    // Both members are set only once the codec is open, so a non-null m_context also vouches for
    // m_packet and decode tests just the context. The early returns above free the locals and
    // leave both members null.
    m_context = std::move(context);
    m_packet = std::move(packet);
}

AudioEncoder::~AudioEncoder() = default;

void AudioEncoder::start() { m_running = true; }

void AudioEncoder::stopRun() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_running = false;
    m_setting = -1;
}

bool AudioEncoder::isRunning() { return m_running; }

void AudioEncoder::SetupAudio(int setting) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_setting = setting;
}

std::optional<int> AudioEncoder::loudness(uint64_t sumSquares, uint64_t count) {
    if (count == 0) return std::nullopt;
    if (sumSquares == 0) return 0;
    // Samples of a steady 1000, counted twice each, give 1000000 / 2 = 500000, so 56.99, cut to
    // 56. A ratio below 1 gives a negative result: 1 / 2 yields -3.
    return static_cast<int>(10.0 * std::log10(static_cast<double>(sumSquares) / static_cast<double>(count)));
}

bool AudioEncoder::decode(const uint8_t* data, unsigned length, const std::function<void(int16_t)>& sample) {
    if (!m_context || length < 1) return false;
    if (!m_frame) {
        m_frame.reset(av_frame_alloc());
        if (!m_frame) {
            std::fprintf(stderr, "Could not allocate audio frame\n");
            return false;
        }
    }
    // The packet only points at the caller's bytes for the send.
    m_packet->data = const_cast<uint8_t*>(data);
    m_packet->size = static_cast<int>(length);
    const int sent = avcodec_send_packet(m_context.get(), m_packet.get());
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (sent < 0) {
        std::fprintf(stderr, "Error while decoding\n");
        return false;
    }
    for (;;) {
        const int received = avcodec_receive_frame(m_context.get(), m_frame.get());
        // EAGAIN is the normal end: the decoder has given out what it can and wants the next
        // packet. It may come before the first frame, so true can also mean that no sample was
        // delivered.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
        if (received < 0) {
            std::fprintf(stderr, "Error while decoding\n");
            return false;
        }
        const AVFrame* frame = m_frame.get();
        const int channels = frame->ch_layout.nb_channels;
        const auto format = static_cast<AVSampleFormat>(frame->format);
        if (channels <= 0 || av_get_bytes_per_sample(format) <= 0 ||
            (format != AV_SAMPLE_FMT_FLTP && format != AV_SAMPLE_FMT_FLT)) {
            std::fprintf(stderr, "Failed to calculate data size\n");
            av_frame_unref(m_frame.get());
            return false;
        }
        const bool planar = format == AV_SAMPLE_FMT_FLTP;
        for (int i = 0; i < frame->nb_samples; ++i) {
            for (int ch = 0; ch < channels; ++ch) {
                // Planar data has one array per channel, packed data one for all: with 2 channels,
                // sample 3 of channel 1 is at index 3 of plane 1, or at 3 * 2 + 1 = 7.
                const float value = planar ? reinterpret_cast<const float*>(frame->extended_data[ch])[i]
                                           : reinterpret_cast<const float*>(frame->extended_data[0])[i * channels + ch];
                const float clamped = std::clamp(value, -1.0f, 1.0f);
                // Full scale maps to 32767 and -32767. Unclamped, a decoded 1.2 would become
                // 39320, which does not fit int16_t.
                sample(static_cast<int16_t>(std::lrint(clamped * 32767.0f)));
            }
        }
        av_frame_unref(m_frame.get());
    }
}

void AudioEncoder::pushFrame(const uint8_t* data, unsigned length) {
    if (!m_running) return;
    CameraServer::getInstance(0, 0x200000)->audioFeed(data, length);
    // The hub's own playback is not measured.
    if (m_player != nullptr && m_player->isPlayingByName()) return;
    uint64_t sum = 0;
    uint64_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_decoderLock);
        if (!decode(data, length, [&](int16_t s) {
                sum += static_cast<uint64_t>(static_cast<int64_t>(s) * s);
                // Two per sample: the measure sits about 3 dB under the mean square, and the
                // detector's thresholds were set against it.
                count += 2;
            }))
            return;
    }
    // The sink runs after m_decoderLock is released, so it may call decordFrame without a
    // deadlock.
    const std::optional<int> volume = loudness(sum, count);
    if (volume && m_volumes) m_volumes(*volume);
}

bool AudioEncoder::decordFrame(const uint8_t* in, unsigned length, uint8_t* out, unsigned* outLength,
                               size_t capacity) {
    *outLength = 0;
    std::lock_guard<std::mutex> lock(m_decoderLock);
    size_t written = 0;
    return decode(in, length, [&](int16_t s) {
        // A capacity of 5 takes two samples (4 bytes); the rest are ignored without making the
        // call fail.
        if (written + sizeof s > capacity) return;
        std::memcpy(out + written, &s, sizeof s);
        written += sizeof s;
        *outLength = static_cast<unsigned>(written);
    });
}
