#include "app/detection/AudioDetector.h"

#include "core/stream/CodecTags.h"

#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

AudioDetector::AudioDetector(uint32_t cameraId) : m_cameraId(cameraId) {}

AudioDetector::~AudioDetector() {
    swr_free(&m_resampler);
    avcodec_free_context(&m_codec);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

void AudioDetector::install() {
    StreamAudioDetector::installFactory(
        [](uint32_t cameraId) -> std::unique_ptr<StreamAudioDetector> { return std::make_unique<AudioDetector>(cameraId); });
}

bool AudioDetector::open(const t_VideoHeader& networkHeader, const std::string& audioConfig) {
    t_VideoHeader header = networkHeader;
    video_read_header(&header);
    if (header.audio_codec_tag == 0 || m_codec) return false;
    const AVCodec* decoder =
        avcodec_find_decoder(static_cast<AVCodecID>(codectags::codecIdOf(false, header.audio_codec_tag)));
    if (!decoder) return false;
    m_codec = avcodec_alloc_context3(decoder);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_codec || !m_frame || !m_packet) return false;
    m_codec->thread_count = 1;
    m_codec->sample_rate = static_cast<int>(header.sample_rate);
    av_channel_layout_default(&m_codec->ch_layout, header.channels > 0 ? header.channels : 1);
    const std::string config = audioConfig.substr(0, header.audio_extradata_size);
    if (!codectags::setConfig(m_codec, config)) return false;
    if (avcodec_open2(m_codec, decoder, nullptr) < 0) {
        avcodec_free_context(&m_codec);
        return false;
    }
    return true;
}

void AudioDetector::detect(const t_VideoPacket& packet) {
    if (!m_codec || packet.size == 0 || !packet.data) return;
    if (av_new_packet(m_packet, static_cast<int>(packet.size)) < 0) return;
    std::memcpy(m_packet->data, packet.data, packet.size);
    m_packet->pts = packet.time;
    const int sent = avcodec_send_packet(m_codec, m_packet);
    av_packet_unref(m_packet);
    if (sent < 0) return;
    while (avcodec_receive_frame(m_codec, m_frame) >= 0) {
        measure(m_frame);
        av_frame_unref(m_frame);
    }
}

void AudioDetector::measure(const AVFrame* frame) {
    if (!m_resampler) {
        AVChannelLayout layout{};
        if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) return;
        const int made = swr_alloc_set_opts2(&m_resampler, &layout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &layout, static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                             nullptr);
        av_channel_layout_uninit(&layout);
        if (made < 0 || swr_init(m_resampler) < 0) {
            swr_free(&m_resampler);
            return;
        }
    }
    const int channels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 1;
    m_samples.resize(static_cast<size_t>(frame->nb_samples + 32) * static_cast<size_t>(channels));
    uint8_t* out = reinterpret_cast<uint8_t*>(m_samples.data());
    const int got = swr_convert(m_resampler, &out, frame->nb_samples + 32,
                                const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (got <= 0) return;
    double sum = 0;
    const size_t count = static_cast<size_t>(got) * static_cast<size_t>(channels);
    for (size_t i = 0; i < count; ++i) sum += static_cast<double>(m_samples[i]) * m_samples[i];
    const double rms = std::sqrt(sum / static_cast<double>(count));
    m_level = rms > 1e-5 ? 20.0 * std::log10(rms) : -100.0;
    m_decoded++;
}
