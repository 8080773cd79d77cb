#pragma once

#include <cstdint>

// Time and sleeping for the application layer, through the process clock (SystemClock),
// so tests do not wait. Callable from any thread.
class System {
public:
    // Wall-clock milliseconds since 1970-01-01 00:00 UTC, truncated.
    static int64_t currentTimeMillis();
    // Blocks the caller: the whole seconds of `ms` first, then the rest in one step.
    // Zero or a negative value returns at once.
    static void sleep(int ms);
};
