#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
struct AVBSFContext;
struct AVCodecParameters;
struct AVPacket;
}

// FFmpeg's "h264_mp4toannexb" bitstream filter over one H.264 stream: its output is what the
// WebRTC video track takes. One thread; RAII over the filter context.
class AnnexBFilter {
public:
    AnnexBFilter() = default;
    ~AnnexBFilter();
    AnnexBFilter(const AnnexBFilter&) = delete;
    AnnexBFilter& operator=(const AnnexBFilter&) = delete;

    // Makes the filter for the stream's parameters (time base 1/1000); false when it cannot
    // (the stream then goes on without raw samples).
    bool init(const AVCodecParameters* params);
    bool isReady() const { return m_ctx != nullptr; }
    // Filters one packet (key flag included): `data` and `size` view the output bytes (the
    // outputs joined when it gave several) until the next call. The number of output bytes,
    // 0 when the filter gave nothing, negative on its error.
    int filter(const AVPacket* packet, const uint8_t*& data, size_t& size);
    // The parameter sets from the filter's output parameters (Annex B), "" without.
    const std::string& parameterSets() const { return m_parameterSets; }

private:
    // Releases what the last call left.
    void release();

    AVBSFContext* m_ctx = nullptr;
    // The packets a call works with, kept for the filter's life: one per packet is an
    // allocation per frame.
    AVPacket* m_in = nullptr;
    AVPacket* m_out = nullptr;
    // Several output packets of one call, joined.
    std::string m_joined;
    std::string m_parameterSets;
};
