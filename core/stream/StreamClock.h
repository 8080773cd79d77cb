#pragma once

#include <cstdint>
#include <map>

// Keeps a camera's packet times on one running line when its clock jumps. A camera whose
// pipeline restarts (some do when another client starts playing the same stream) sends
// times from near zero again; read as they stand, the clip's index would go back, its key
// frames be refused and one "minute" hold several. A step of a stream's decoding time back
// by more than kBackMs, or ahead by kAheadMs more than the wall clock moved, is such a jump:
// that stream's times go on from its last one by the larger of its last ordinary step and
// the wall time since. Smaller steps back (reordered B-frames) pass as they are. One per
// reading pass; one thread.
class StreamClock {
public:
    static constexpr int64_t kBackMs = 1000;
    static constexpr int64_t kAheadMs = 10000;

    // The running time (ms) of a packet of `stream` whose time as read is `timeMs`, its
    // decoding time `orderMs` (the same where it has none), read at `wallMs` of a
    // monotonic clock.
    int64_t place(int stream, int64_t orderMs, int64_t timeMs, int64_t wallMs);
    // Milliseconds of the system's monotonic clock, for `wallMs`.
    static int64_t monotonicMs();
    // The jumps mended so far, over every stream.
    int jumps() const { return m_jumps; }

private:
    struct Line {
        int64_t lastOrder = 0;
        int64_t lastWall = 0;
        int64_t lastStep = 0;
        int64_t offset = 0;
    };
    std::map<int, Line> m_lines;
    int m_jumps = 0;
};
