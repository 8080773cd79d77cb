#pragma once

#include <sys/time.h>

#include <cstdint>
#include <functional>

// Receives the seconds elapsed since the timer's previous call.
using SchedulerCallback = std::function<void(float)>;

// One scheduled timer; owned by the Scheduler. fDelay, uRepeat and tvLastCall are
// touched only by the pass on the loop thread.
struct SchedulerTimer {
    float fDelay = 0;
    bool bPaused = false;
    float fInterval = 0;
    uint32_t uRepeat = 0;
    timeval tvLastCall{};
    SchedulerCallback pCallback;
    bool bShouldDeleted = false;
};
