#include "core/stream/KeyFrameDecoder.h"

#include "core/stream/CodecTags.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

KeyFrameDecoder::KeyFrameDecoder() : m_frame(av_frame_alloc()) {}

KeyFrameDecoder::~KeyFrameDecoder() {
    avcodec_free_context(&m_codec);
    av_frame_free(&m_frame);
}

int KeyFrameDecoder::pictureWidth() const { return m_frame ? m_frame->width : 0; }
int KeyFrameDecoder::pictureHeight() const { return m_frame ? m_frame->height : 0; }

int KeyFrameDecoder::codecId() const { return m_codec ? static_cast<int>(m_codec->codec_id) : 0; }

bool KeyFrameDecoder::open(uint32_t codecTag, int width, int height, const std::string& config) {
    avcodec_free_context(&m_codec);
    const AVCodec* decoder = avcodec_find_decoder(static_cast<AVCodecID>(codectags::codecIdOf(true, codecTag)));
    const bool configured = decoder != nullptr;
    if (!decoder) decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!decoder || !m_frame) return false;
    m_codec = avcodec_alloc_context3(decoder);
    if (!m_codec) return false;
    m_codec->thread_count = 1;
    m_codec->pkt_timebase = AVRational{1, 1000};
    if (configured) {
        m_codec->width = width;
        m_codec->height = height;
        m_codec->pix_fmt = AV_PIX_FMT_YUV420P;
        if (!codectags::setConfig(m_codec, config)) return false;
    }
    if (avcodec_open2(m_codec, decoder, nullptr) < 0) {
        avcodec_free_context(&m_codec);
        return false;
    }
    return true;
}

bool KeyFrameDecoder::decode(const uint8_t* data, int size, bool key, int64_t time) {
    if (!m_codec || size <= 0) return false;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return false;
    // A copy with the padding the decoder may read past the end.
    bool got = av_new_packet(packet, size) == 0;
    if (got) {
        std::memcpy(packet->data, data, static_cast<size_t>(size));
        packet->pts = packet->dts = time;
        packet->pos = -1;
        if (key) packet->flags |= AV_PKT_FLAG_KEY;
        got = avcodec_send_packet(m_codec, packet) >= 0;
    }
    av_packet_free(&packet);
    if (!got) return false;
    // One frame is all there is: drain, so a decoder holding it back for reordering gives it.
    int rc = avcodec_receive_frame(m_codec, m_frame);
    if (rc == AVERROR(EAGAIN)) {
        avcodec_send_packet(m_codec, nullptr);
        rc = avcodec_receive_frame(m_codec, m_frame);
    }
    return rc >= 0 && m_frame->width > 0 && m_frame->height > 0;
}

int KeyFrameDecoder::scaledWidth(int width, int height, int rows) {
    if (width <= 0 || height <= 0) return 0;
    const float scale = static_cast<float>(height) / static_cast<float>(rows);
    return static_cast<int>(static_cast<float>(width) / scale);
}

bool KeyFrameDecoder::toRgba(const AVFrame* picture, int width, int rows, std::string& out) {
    if (!picture || width <= 0 || rows <= 0) return false;
    SwsContext* sws = sws_getContext(picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                                     width, rows, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return false;
    uint8_t* planes[4] = {};
    int strides[4] = {};
    bool ok = av_image_alloc(planes, strides, width, rows, AV_PIX_FMT_RGBA, 16) >= 0;
    if (ok) ok = sws_scale(sws, picture->data, picture->linesize, 0, picture->height, planes, strides) >= 0;
    if (ok) {
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        out.clear();
        out.reserve(rowBytes * static_cast<size_t>(rows));
        for (int y = 0; y < rows; ++y) out.append(reinterpret_cast<const char*>(planes[0] + y * strides[0]), rowBytes);
    }
    av_freep(&planes[0]);
    sws_freeContext(sws);
    return ok;
}
