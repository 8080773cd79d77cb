#pragma once

#include <functional>

// The hub in a console (VELQON_CONSOLE=1, foreground): the core's `log` lines and the
// application's Log::d lines go to standard error with a time stamp. Installed on the
// main thread before any other thread starts.
void installConsoleLog();

// Foreground runs and the detached child: SIGINT and SIGTERM run `orderlyStop` (the hub
// finishes its open clips) for at most `boundMillis`, then flush both standard streams
// and end the process with status 0 (no static destructors while core threads run). A
// second signal meanwhile does not cut the stop short. Blocks the two signals in the
// calling thread, so call it on the main thread before any other thread starts (they
// inherit the mask); one thread of its own waits for them.
void endOnTerminationSignals(std::function<void()> orderlyStop, int boundMillis = 5000);
