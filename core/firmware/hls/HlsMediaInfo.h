#pragma once

#include <cstdint>
#include <string>

// The media description of one opened RTSP stream, handed by the stream reader to the front.
struct HlsMediaInfo {
    std::string strVideoExtradata;  // Annex B: 00 00 00 01 SPS 00 00 00 01 PPS
    std::string strVideoSps;
    std::string strVideoPps;
    int32_t iVideoFrequency = 0;  // video time base denominator; 0 without video
    std::string strAudioExtradata;  // AudioSpecificConfig
    std::string strAudioDsi;        // the same bytes, for the ADTS header
    int32_t iAudioFrequency = 0;
};

// Where a stream reader hands its media: the HLS front (tests record it).
class HlsStreamSink {
public:
    virtual ~HlsStreamSink() = default;
    virtual void onMediaInfo(HlsMediaInfo info) = 0;
    // Type 0 video, any other audio; the timestamp in the store's clock units.
    virtual void onData(int type, uint32_t timestamp, std::string& bytes) = 0;
    // `endedByItself`: the stream ended, failed or had nothing to open (not stopped).
    virtual void onEnd(bool endedByItself) = 0;
};
