#include "core/stream/AnnexBFilter.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavcodec/packet.h>
}

AnnexBFilter::~AnnexBFilter() { av_bsf_free(&m_ctx); }

bool AnnexBFilter::init(const AVCodecParameters* params) {
    av_bsf_free(&m_ctx);
    const AVBitStreamFilter* filter = av_bsf_get_by_name("h264_mp4toannexb");
    if (!filter || !params || av_bsf_alloc(filter, &m_ctx) < 0) return false;
    m_ctx->time_base_in = AVRational{1, 1000};
    if (avcodec_parameters_copy(m_ctx->par_in, params) < 0 || av_bsf_init(m_ctx) < 0) {
        av_bsf_free(&m_ctx);
        return false;
    }
    return true;
}

int AnnexBFilter::filter(const AVPacket* packet, std::string& out) {
    out.clear();
    if (!m_ctx || !packet) return -1;
    AVPacket* work = av_packet_alloc();
    if (!work) return -1;
    int rc = av_packet_ref(work, packet);
    if (rc >= 0) rc = av_bsf_send_packet(m_ctx, work);
    while (rc >= 0) {
        rc = av_bsf_receive_packet(m_ctx, work);
        if (rc < 0) break;
        out.append(reinterpret_cast<const char*>(work->data), static_cast<size_t>(work->size));
        av_packet_unref(work);
    }
    av_packet_free(&work);
    if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) return rc;
    return static_cast<int>(out.size());
}

std::string AnnexBFilter::parameterSets() const {
    if (!m_ctx || !m_ctx->par_out->extradata || m_ctx->par_out->extradata_size <= 0) return {};
    return std::string(reinterpret_cast<const char*>(m_ctx->par_out->extradata),
                       static_cast<size_t>(m_ctx->par_out->extradata_size));
}
