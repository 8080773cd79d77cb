// Costs on every frame's path: writing and reading the 32-bit network-order fields. The
// "allocs" counter counts heap allocations per call; it must stay 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelText.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// The counting operators pair malloc with free; GCC cannot see that once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Runs the loop and reports the allocations it made per iteration.
template <typename Body>
void countAllocations(benchmark::State& state, Body body) {
    long before = g_allocations.load();
    for (auto _ : state) body();
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_Uint32ToNetworkString(benchmark::State& state) {
    uint32_t value = 0x12345678u;
    countAllocations(state, [&] {
        std::string field = uint32ToNetworkString(value++);
        benchmark::DoNotOptimize(field);
    });
}
BENCHMARK(BM_Uint32ToNetworkString);

void BM_NetworkStringPointToUint32(benchmark::State& state) {
    // A frame long enough to live on the heap: a copy per read would show as an allocation.
    const std::string frame(1500, '\x5a');
    uint64_t offset = 0;
    countAllocations(state, [&] {
        benchmark::DoNotOptimize(KZBUtils::networkStringPointToUint32(frame, offset));
        offset = (offset + 4) % 1496;
    });
}
BENCHMARK(BM_NetworkStringPointToUint32);

}  // namespace
