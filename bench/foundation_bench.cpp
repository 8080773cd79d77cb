// Costs on the core thread's path: a guarded section beside a std::lock_guard on a
// std::mutex (target at least 0.8 of its speed), and one scheduler pass over 2 and 64
// due timers beside a plain loop over the same callbacks that reads the wall clock per
// timer and calls the due ones (target at least 0.5).
#include <benchmark/benchmark.h>
#include <sys/time.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bench/RatioReport.h"

#include "core/foundation/LinuxLock.h"
#include "core/foundation/Scheduler.h"
#include "core/foundation/ScopedLock.h"
#include "core/foundation/SystemClock.h"

namespace {

void BM_ScopedLock(benchmark::State& state) {
    LinuxLock lock;
    long counter = 0;
    for (auto _ : state) {
        ScopedLock guard(&lock);
        benchmark::DoNotOptimize(++counter);
    }
}
BENCHMARK(BM_ScopedLock);

void BM_StdLockGuard(benchmark::State& state) {
    std::mutex lock;
    long counter = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(lock);
        benchmark::DoNotOptimize(++counter);
    }
}
BENCHMARK(BM_StdLockGuard);

// A clock that never sleeps, so a pass costs only its own work.
class NoSleepClock : public SystemClock {
public:
    void sleepMicros(uint32_t) const override {}
};

void BM_SchedulerPass(benchmark::State& state) {
    NoSleepClock clock;
    SystemClock::install(&clock);
    Scheduler scheduler;
    long calls = 0;
    for (int i = 0; i < state.range(0); ++i)
        scheduler.schedule([&calls](float) { ++calls; }, nullptr, 0.0f, Scheduler::kRepeatForever, 0, false,
                           "timer" + std::to_string(i));
    for (auto _ : state) scheduler.run();
    benchmark::DoNotOptimize(calls);
    SystemClock::install(nullptr);
}
BENCHMARK(BM_SchedulerPass)->Arg(2)->Arg(64);

// The plain way of a pass: for each timer, read the wall clock, take the time since its
// last call and call it when due.
void BM_PlainTimerPass(benchmark::State& state) {
    struct Timer {
        std::function<void(float)> callback;
        timeval lastCall;
        float interval;
    };
    long calls = 0;
    std::vector<Timer> timers;
    for (int i = 0; i < state.range(0); ++i) {
        timers.push_back({[&calls](float) { ++calls; }, {}, 0.0f});
        gettimeofday(&timers.back().lastCall, nullptr);
    }
    for (auto _ : state)
        for (Timer& timer : timers) {
            timeval now{};
            gettimeofday(&now, nullptr);
            const float elapsed = static_cast<float>(now.tv_sec - timer.lastCall.tv_sec) +
                                  static_cast<float>(now.tv_usec - timer.lastCall.tv_usec) / 1000000.0f;
            if (elapsed < timer.interval) continue;
            timer.callback(elapsed);
            timer.lastCall = now;
        }
    benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_PlainTimerPass)->Arg(2)->Arg(64);

}  // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatios(argc, argv,
                                     {{"ScopedLock / std::lock_guard", "BM_ScopedLock", "BM_StdLockGuard", 0.8},
                                      {"scheduler pass / plain timer loop, 2 timers", "BM_SchedulerPass/2",
                                       "BM_PlainTimerPass/2", 0.5},
                                      {"scheduler pass / plain timer loop, 64 timers", "BM_SchedulerPass/64",
                                       "BM_PlainTimerPass/64", 0.5}});
}
