// Costs on every frame's path: writing and reading the 32-bit network-order fields, each
// beside the plain standard-library way (htonl into a 4-byte std::string; memcpy and ntohl
// out of the frame); target at least 0.8 of their speed. The "allocs" counter counts heap
// allocations per call; it must stay 0.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <new>
#include <string>

#include "bench/AllocationCounter.h"
#include "bench/RatioReport.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelText.h"


namespace {

// Runs the loop and reports the allocations it made per iteration.
template <typename Body>
void countAllocations(benchmark::State& state, Body body) {
    long before = benchalloc::count();
    for (auto _ : state) body();
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(benchalloc::count() - before), benchmark::Counter::kAvgIterations);
}

void BM_Uint32ToNetworkString(benchmark::State& state) {
    uint32_t value = 0x12345678u;
    countAllocations(state, [&] {
        std::string field = uint32ToNetworkString(value++);
        benchmark::DoNotOptimize(field);
    });
}
BENCHMARK(BM_Uint32ToNetworkString);

void BM_PlainNetworkString(benchmark::State& state) {
    uint32_t value = 0x12345678u;
    countAllocations(state, [&] {
        const uint32_t be = htonl(value++);
        std::string field(reinterpret_cast<const char*>(&be), sizeof be);
        benchmark::DoNotOptimize(field);
    });
}
BENCHMARK(BM_PlainNetworkString);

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

void BM_PlainReadUint32(benchmark::State& state) {
    const std::string frame(1500, '\x5a');
    uint64_t offset = 0;
    countAllocations(state, [&] {
        uint32_t be = 0;
        std::memcpy(&be, frame.data() + offset, sizeof be);
        benchmark::DoNotOptimize(ntohl(be));
        offset = (offset + 4) % 1496;
    });
}
BENCHMARK(BM_PlainReadUint32);

}  // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatios(
        argc, argv,
        {{"uint32ToNetworkString / htonl into a string", "BM_Uint32ToNetworkString", "BM_PlainNetworkString", 0.8},
         {"networkStringPointToUint32 / memcpy and ntohl", "BM_NetworkStringPointToUint32", "BM_PlainReadUint32",
          0.8}});
}
