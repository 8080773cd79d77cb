#include "core/stream/RtspSource.h"

#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {
void discardLog(void*, int, const char*, va_list) {}
}  // namespace

void RtspSource::initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        avformat_network_init();
        av_log_set_callback(discardLog);
    });
}

int RtspSource::interruptHook(void* opaque) {
    if (!opaque) return 1;
    const auto* self = static_cast<const RtspSource*>(opaque);
    return self->m_keepRunning && self->m_keepRunning() ? 0 : 1;
}

RtspSource::RtspSource(KeepRunning keepRunning) : m_keepRunning(std::move(keepRunning)) { initLibrary(); }

RtspSource::~RtspSource() { close(); }

int RtspSource::open(const std::string& url, const Options& options) {
    close();
    m_attempts = 0;
    int rc = AVERROR(EINVAL);
    for (const std::string& transport : options.transports) {
        if (!m_keepRunning || !m_keepRunning()) return AVERROR_EXIT;
        AVFormatContext* ctx = avformat_alloc_context();
        if (!ctx) return AVERROR(ENOMEM);
        ctx->interrupt_callback.callback = &RtspSource::interruptHook;
        ctx->interrupt_callback.opaque = this;
        AVDictionary* dict = nullptr;
        av_dict_set_int(&dict, "timeout", options.socketTimeoutUs, 0);
        if (!transport.empty()) av_dict_set(&dict, "rtsp_transport", transport.c_str(), 0);
        for (const auto& [key, value] : options.extra) av_dict_set(&dict, key.c_str(), value.c_str(), 0);
        ++m_attempts;
        rc = avformat_open_input(&ctx, url.c_str(), nullptr, &dict);  // frees ctx on failure
        m_leftover = av_dict_count(dict);
        av_dict_free(&dict);
        if (rc == 0) {
            m_ctx = ctx;
            m_transport = transport;
            return 0;
        }
    }
    return rc;
}

int RtspSource::findStreamInfo() { return m_ctx ? avformat_find_stream_info(m_ctx, nullptr) : AVERROR(EINVAL); }

int RtspSource::read(AVPacket* packet) { return m_ctx ? av_read_frame(m_ctx, packet) : AVERROR_EOF; }

void RtspSource::close() {
    if (m_ctx) avformat_close_input(&m_ctx);
    m_transport.clear();
}

DemuxPacket::DemuxPacket() : packet(av_packet_alloc()) {}

DemuxPacket::~DemuxPacket() { av_packet_free(&packet); }

std::string urlWithoutUserInfo(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t pathStart = url.find_first_of("/?#", hostStart);
    const size_t authorityEnd = pathStart == std::string::npos ? url.size() : pathStart;
    const size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at == std::string::npos || at < hostStart || at >= authorityEnd) return url;
    return url.substr(0, hostStart) + url.substr(at + 1);
}
