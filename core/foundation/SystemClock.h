#pragma once

#include <sys/time.h>

#include <cstdint>

// The core's seam to the wall clock and to sleeping. Production code reads
// SystemClock::current(); tests install their own clock to move time without waiting.
class SystemClock {
public:
    virtual ~SystemClock() = default;

    // Wall-clock time, as gettimeofday gives it.
    virtual timeval now() const;
    virtual void sleepMicros(uint32_t micros) const;

    // The process's clock. Thread-safe to read.
    static SystemClock& current();
    // Replaces the process's clock; nullptr restores the real one. The caller keeps
    // ownership and must keep the clock alive while it is installed.
    static void install(SystemClock* clock);
};
