/*
 * Reads and replaces one atomic pointer to the clock in use.
 */
#include "core/foundation/SystemClock.h"

#include <unistd.h>

#include <atomic>

namespace {
SystemClock g_realClock;
std::atomic<SystemClock*> g_clock{&g_realClock};
}  // namespace

timeval SystemClock::now() const {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return tv;
}

void SystemClock::sleepMicros(uint32_t micros) const { usleep(micros); }

SystemClock& SystemClock::current() { return *g_clock.load(std::memory_order_acquire); }

void SystemClock::install(SystemClock* clock) {
    // Null is stored as the real clock, so current() can dereference without a test.
    g_clock.store(clock ? clock : &g_realClock, std::memory_order_release);
}
