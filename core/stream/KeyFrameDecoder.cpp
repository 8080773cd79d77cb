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
    sws_freeContext(m_scaler);
    avcodec_free_context(&m_codec);
    av_frame_free(&m_frame);
}

int KeyFrameDecoder::pictureWidth() const { return m_frame ? m_frame->width : 0; }
int KeyFrameDecoder::pictureHeight() const { return m_frame ? m_frame->height : 0; }

int KeyFrameDecoder::codecId() const { return m_codec ? static_cast<int>(m_codec->codec_id) : 0; }

bool KeyFrameDecoder::open(uint32_t codecTag, int width, int height, const std::string& config, int minRows) {
    if (m_codec && codecTag == m_tag && width == m_width && height == m_height && config == m_config &&
        minRows == m_minRows)
        return true;
    avcodec_free_context(&m_codec);
    const AVCodec* decoder = avcodec_find_decoder(static_cast<AVCodecID>(codectags::codecIdOf(true, codecTag)));
    const bool configured = decoder != nullptr;
    if (!decoder) decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!decoder || !m_frame) return false;
    m_codec = avcodec_alloc_context3(decoder);
    if (!m_codec) return false;
    // One key frame at a time: no frame or slice threads to set up and wait for.
    m_codec->thread_count = 1;
    // The picture is for a small still, the motion comparison and detection: the deblocking
    // filter's smoothing is lost in the scaling, and skipping it saves a tenth of the decode.
    m_codec->skip_loop_filter = AVDISCARD_ALL;
    m_codec->flags2 |= AV_CODEC_FLAG2_FAST;
    m_codec->pkt_timebase = AVRational{1, 1000};
    if (configured) {
        m_codec->width = width;
        m_codec->height = height;
        m_codec->pix_fmt = AV_PIX_FMT_YUV420P;
        if (!codectags::setConfig(m_codec, config)) {
            avcodec_free_context(&m_codec);
            return false;
        }
        // Decoding at a reduced size saves the decode and the scaling (H.264 has none).
        int lowres = 0;
        while (minRows > 0 && lowres < decoder->max_lowres && (height >> (lowres + 1)) >= minRows) ++lowres;
        m_codec->lowres = lowres;
    }
    ++m_opens;
    if (avcodec_open2(m_codec, decoder, nullptr) < 0) {
        avcodec_free_context(&m_codec);
        return false;
    }
    m_tag = codecTag;
    m_width = width;
    m_height = height;
    m_config = config;
    m_minRows = minRows;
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
    int rc = -1;
    if (got) {
        // One frame is all there is: drain, so a decoder holding it back for reordering gives it.
        rc = avcodec_receive_frame(m_codec, m_frame);
        if (rc == AVERROR(EAGAIN)) {
            avcodec_send_packet(m_codec, nullptr);
            rc = avcodec_receive_frame(m_codec, m_frame);
        }
    }
    // The kept decoder starts the next key frame afresh, drained or not.
    avcodec_flush_buffers(m_codec);
    return rc >= 0 && m_frame->width > 0 && m_frame->height > 0;
}

int KeyFrameDecoder::scaledWidth(int width, int height, int rows) {
    if (width <= 0 || height <= 0) return 0;
    const float scale = static_cast<float>(height) / static_cast<float>(rows);
    return static_cast<int>(static_cast<float>(width) / scale);
}

bool KeyFrameDecoder::toRgba(int width, int rows, std::string& out) {
    if (!m_frame || m_frame->width <= 0 || width <= 0 || rows <= 0) return false;
    m_scaler = sws_getCachedContext(m_scaler, m_frame->width, m_frame->height,
                                    static_cast<AVPixelFormat>(m_frame->format), width, rows, AV_PIX_FMT_RGBA,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_scaler) return false;
    // Straight into the packed rows: no padding between them, so no copy after.
    const int stride = width * 4;
    out.resize(static_cast<size_t>(stride) * static_cast<size_t>(rows));
    uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(out.data()), nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    if (sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides) < 0) {
        out.clear();
        return false;
    }
    return true;
}
