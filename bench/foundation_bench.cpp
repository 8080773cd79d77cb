// Costs on the core thread's path: a guarded section and one scheduler pass.
#include <benchmark/benchmark.h>

#include <string>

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

}  // namespace
