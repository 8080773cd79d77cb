#include "app/shell/ConsoleLog.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "core/foundation/Log.h"
#include "core/foundation/SystemClock.h"

void installConsoleLog() {
    setLogHook([](const std::string& line) {
        timeval now = SystemClock::current().now();
        char stamp[64];
        snprintf(stamp, sizeof stamp, "%s.%03d ", logDateTimeText(now.tv_sec).c_str(),
                 static_cast<int>(now.tv_usec / 1000));
        // One call per line, so lines of different threads do not mix.
        fputs((stamp + line).c_str(), stderr);
    });
}

void endOnTerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int received = 0;
        sigwait(&set, &received);
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }).detach();
}
