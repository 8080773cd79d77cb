#include "core/stream/StreamClock.h"

#include <algorithm>
#include <chrono>

int64_t StreamClock::place(int stream, int64_t orderMs, int64_t timeMs, int64_t wallMs) {
    auto [it, first] = m_lines.try_emplace(stream);
    Line& line = it->second;
    if (!first) {
        const int64_t step = orderMs - line.lastOrder;
        const int64_t wallStep = std::max<int64_t>(0, wallMs - line.lastWall);
        if (step < -kBackMs || step > wallStep + kAheadMs) {
            const int64_t goOn = std::max<int64_t>({line.lastStep, wallStep, 1});
            line.offset = line.lastOrder + line.offset + goOn - orderMs;
            ++m_jumps;
        } else if (step > 0) {
            line.lastStep = step;
        }
    }
    line.lastOrder = orderMs;
    line.lastWall = wallMs;
    return timeMs + line.offset;
}

int64_t StreamClock::monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
