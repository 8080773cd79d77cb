#pragma once

#include <cstdint>

// The times of one reading pass of a camera stream: packet times in milliseconds, the first
// packet and wall-clock times a one-clip recording measures from, and the group marking of
// key frames. Pure; the stream thread owns one per pass.
class PacketTiming {
public:
    // A stream time stamp in the time base num/den as milliseconds, rounded to the nearest;
    // a value above 4,200,000,000 becomes 1 (writers refuse such times).
    static uint32_t toMillis(int64_t timestamp, int num, int den);
    // The same rounding without the cap, whole; readers keep the low 32 bits and end their
    // pass on a time above 4,200,000,000 instead.
    static int64_t rescaleMillis(int64_t timestamp, int num, int den);

    // Notes a packet's time while the pass has no first packet time; a Motion JPEG camera
    // measures from the wall clock (milliseconds) instead.
    void noteFirst(uint32_t time, uint32_t wallMs, bool motionJpeg);
    // What a one-clip recording has lasted at a key frame of `time`.
    uint32_t clipElapsedMs(uint32_t time, uint32_t wallMs, bool motionJpeg) const;
    // Whether a key frame starts a group: the first ones (while the marked second is 0),
    // then one more than 1000 ms after the last marked one and in another whole second.
    bool markGroupStart(uint32_t keyTime);

    // The duration a video track gives a sample whose stream time stamp (the decoding time,
    // in num/den) is `timestamp`: the step since the last video sample's, in milliseconds,
    // so the track runs at the camera's own rate (whole ms that add up to the camera's time).
    // kDefaultSampleMs for the first sample and
    // where the camera gives no usable step (no stamp, none or a backward step, or one of a
    // second or more). kNoTimestamp marks a missing stamp.
    int nextSampleMs(int64_t timestamp, int num, int den);
    static constexpr int kDefaultSampleMs = 100;
    static constexpr int64_t kNoTimestamp = INT64_MIN;

private:
    int64_t m_lastSampleStamp = kNoTimestamp;
    double m_sampleCarryMs = 0;  // the rounded steps' remainder so far
    uint32_t m_firstPacketTime = 0;
    uint32_t m_firstWallTime = 0;
    uint32_t m_lastKeyTime = 0;
    uint32_t m_lastKeySecond = 0;
};
