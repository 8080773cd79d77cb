#include "core/stream/PacketTiming.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include "core/stream/VideoFormat.h"

uint32_t PacketTiming::rescaleMillis(int64_t timestamp, int num, int den) {
    const int64_t ms = av_rescale_q_rnd(timestamp, AVRational{num, den}, AVRational{1, 1000},
                                        static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    return static_cast<uint32_t>(ms);
}

uint32_t PacketTiming::toMillis(int64_t timestamp, int num, int den) {
    const uint32_t time = rescaleMillis(timestamp, num, den);
    return isVideoPacketTimeAccepted(time) ? time : 1;
}

void PacketTiming::noteFirst(uint32_t time, uint32_t wallMs, bool motionJpeg) {
    if (m_firstPacketTime != 0) return;
    m_firstWallTime = wallMs;
    m_firstPacketTime = motionJpeg ? wallMs : time;
}

uint32_t PacketTiming::clipElapsedMs(uint32_t time, uint32_t wallMs, bool motionJpeg) const {
    if (motionJpeg) return wallMs - m_firstWallTime;
    return time > m_firstPacketTime ? time - m_firstPacketTime : 0;
}

bool PacketTiming::markGroupStart(uint32_t keyTime) {
    const uint32_t second = keyTime / 1000;
    if (m_lastKeySecond != 0 &&
        (second == m_lastKeySecond || keyTime <= m_lastKeyTime || keyTime - m_lastKeyTime <= 1000))
        return false;
    m_lastKeyTime = keyTime;
    m_lastKeySecond = second;
    return true;
}
