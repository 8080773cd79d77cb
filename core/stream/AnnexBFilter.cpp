/*
 * Wraps one libavcodec bitstream filter that turns H.264 packets into Annex B bytes. init() must
 * succeed before filter() gives output, and it can be called again to start over with new
 * parameters. Each filter() call drops the previous result, sends one packet and drains the
 * filter, so the returned view lasts only until the next call.
 */
#include "core/stream/AnnexBFilter.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavcodec/packet.h>
}

AnnexBFilter::~AnnexBFilter() {
    av_bsf_free(&m_ctx);
    av_packet_free(&m_in);
    av_packet_free(&m_out);
}

bool AnnexBFilter::init(const AVCodecParameters* params) {
    // Frees the old filter first, so any failure below leaves m_ctx null and isReady() false.
    av_bsf_free(&m_ctx);
    m_parameterSets.clear();
    const AVBitStreamFilter* filter = av_bsf_get_by_name("h264_mp4toannexb");
    if (!filter || !params || av_bsf_alloc(filter, &m_ctx) < 0) return false;
    // The time base and input parameters must be set before av_bsf_init(), which reads them and
    // fills par_out.
    m_ctx->time_base_in = AVRational{1, 1000};
    if (avcodec_parameters_copy(m_ctx->par_in, params) < 0 || av_bsf_init(m_ctx) < 0 ||
        (!m_in && !(m_in = av_packet_alloc())) || (!m_out && !(m_out = av_packet_alloc()))) {
        av_bsf_free(&m_ctx);
        return false;
    }
    // The output parameters are fixed once the filter is made.
    if (m_ctx->par_out->extradata && m_ctx->par_out->extradata_size > 0)
        m_parameterSets.assign(reinterpret_cast<const char*>(m_ctx->par_out->extradata),
                               static_cast<size_t>(m_ctx->par_out->extradata_size));
    return true;
}

void AnnexBFilter::release() {
    if (m_in) av_packet_unref(m_in);
    if (m_out) av_packet_unref(m_out);
    m_joined.clear();
}

int AnnexBFilter::filter(const AVPacket* packet, const uint8_t*& data, size_t& size) {
    data = nullptr;
    size = 0;
    release();
    if (!m_ctx || !packet) return -1;
    // Takes a new reference, so the caller's packet stays as it is while the filter consumes m_in.
    int rc = av_packet_ref(m_in, packet);
    if (rc >= 0) rc = av_bsf_send_packet(m_ctx, m_in);  // takes m_in's reference
    int outputs = 0;
    while (rc >= 0) {
        // The first output stays in m_out and is viewed there; a second one means joining.
        AVPacket* target = outputs == 0 ? m_out : m_in;
        // AVERROR(EAGAIN) is the normal end here: the filter wants more input.
        rc = av_bsf_receive_packet(m_ctx, target);
        if (rc < 0) break;
        if (++outputs == 1) continue;
        // Outputs of 30 and 12 bytes give one joined buffer of 42; a single output is not copied.
        if (outputs == 2) m_joined.assign(reinterpret_cast<const char*>(m_out->data), static_cast<size_t>(m_out->size));
        m_joined.append(reinterpret_cast<const char*>(m_in->data), static_cast<size_t>(m_in->size));
        av_packet_unref(m_in);
    }
    if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
        // Outputs gathered before the error are dropped too, and `data` stays null.
        release();
        return rc;
    }
    if (outputs == 1) {
        data = m_out->data;
        size = static_cast<size_t>(m_out->size);
    } else if (outputs > 1) {
        data = reinterpret_cast<const uint8_t*>(m_joined.data());
        size = m_joined.size();
    }
    return static_cast<int>(size);
}
