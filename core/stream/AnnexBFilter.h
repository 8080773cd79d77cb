#pragma once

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
    // Filters one packet (key flag included) into `out`; the number of output bytes, 0 when
    // the filter gave nothing, negative on its error.
    int filter(const AVPacket* packet, std::string& out);
    // The parameter sets from the filter's output parameters (Annex B), "" without.
    std::string parameterSets() const;

private:
    AVBSFContext* m_ctx = nullptr;
};
