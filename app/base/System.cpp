#include "app/base/System.h"

#include "core/foundation/SystemClock.h"

int64_t System::currentTimeMillis() {
    timeval now = SystemClock::current().now();
    return (static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec) / 1000;
}

void System::sleep(int ms) {
    if (ms <= 0) return;
    const SystemClock& clock = SystemClock::current();
    // The whole seconds in one step (in steps of at most 4000 s, which fit the clock's
    // 32-bit micro-seconds), then the rest.
    constexpr int kMaxStepSeconds = 4000;
    for (int seconds = ms / 1000; seconds > 0; seconds -= kMaxStepSeconds) {
        int step = seconds < kMaxStepSeconds ? seconds : kMaxStepSeconds;
        clock.sleepMicros(static_cast<uint32_t>(step) * 1000000u);
    }
    if (ms % 1000 != 0) clock.sleepMicros(static_cast<uint32_t>(ms % 1000) * 1000);
}
