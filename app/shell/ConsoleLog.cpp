#include "app/shell/ConsoleLog.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <chrono>
#include <future>
#include <memory>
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

void endOnTerminationSignals(std::function<void()> orderlyStop, int boundMillis) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, orderlyStop = std::move(orderlyStop), boundMillis] {
        int received = 0;
        sigwait(&set, &received);
        log("signal %d: finishing the open clips before the end", received);
        // On a thread of its own: a stop that hangs (a disk that stopped answering) must
        // not keep the process from ending.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        std::thread([orderlyStop, done] {
            if (orderlyStop) orderlyStop();
            done->set_value();
        }).detach();
        if (finished.wait_for(std::chrono::milliseconds(boundMillis)) != std::future_status::ready)
            log("the orderly stop took longer than %d ms: ending all the same", boundMillis);
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }).detach();
}
