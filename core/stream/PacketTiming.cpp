#include "core/stream/PacketTiming.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "core/stream/VideoFormat.h"

int64_t PacketTiming::rescaleMillis(int64_t timestamp, int num, int den) {
    return av_rescale_q_rnd(timestamp, AVRational{num, den}, AVRational{1, 1000},
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

uint32_t PacketTiming::toMillis(int64_t timestamp, int num, int den) {
    const auto time = static_cast<uint32_t>(rescaleMillis(timestamp, num, den));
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

int PacketTiming::nextSampleMs(int64_t timestamp, int num, int den) {
    const int64_t last = m_lastSampleStamp;
    m_lastSampleStamp = timestamp;
    if (timestamp == kNoTimestamp || last == kNoTimestamp || timestamp <= last || num <= 0 || den <= 0) {
        m_sampleCarryMs = 0;
        return kDefaultSampleMs;
    }
    // The step in milliseconds, rounded; a step of a second or more is a gap, not a rate.
    const long double ms = static_cast<long double>(timestamp - last) * num * 1000 / den;
    if (ms >= 1000) {
        m_sampleCarryMs = 0;
        return kDefaultSampleMs;
    }
    // What rounding left over goes into the next step: 66.7 ms steps as 67, 67, 66, so the
    // track keeps the camera's time instead of drifting behind it by a step's fraction each.
    const long double exact = ms + m_sampleCarryMs;
    const int rounded = std::max(1, static_cast<int>(std::floor(exact + 0.5L)));
    m_sampleCarryMs = static_cast<double>(exact - rounded);
    return rounded;
}
