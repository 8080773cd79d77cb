#pragma once

#include <atomic>
#include <cstdint>

#include "core/foundation/SystemClock.h"

// A wall clock that moves only when told to (or by the time a caller sleeps), installed
// as the process's clock for the life of the object.
class FakeClock : public SystemClock {
public:
    explicit FakeClock(int64_t startSeconds = 1714572309, int32_t startMicros = 42000)
        : m_micros(startSeconds * 1000000 + startMicros) {
        SystemClock::install(this);
    }
    ~FakeClock() override { SystemClock::install(nullptr); }

    timeval now() const override {
        int64_t t = m_micros.load();
        timeval tv{};
        tv.tv_sec = t / 1000000;
        tv.tv_usec = t % 1000000;
        return tv;
    }
    void sleepMicros(uint32_t micros) const override {
        m_sleeps++;
        m_micros += micros;
    }

    void advance(double seconds) { m_micros += static_cast<int64_t>(seconds * 1e6); }
    int sleeps() const { return m_sleeps.load(); }

private:
    mutable std::atomic<int64_t> m_micros;
    mutable std::atomic<int> m_sleeps{0};
};
