#pragma once

// Counting replacements of the global allocation functions, malloc underneath: a bench that
// reports allocations includes this once (it defines them for its whole program) and reads
// `benchalloc::count()` around its loop.
#include <atomic>
#include <cstdlib>
#include <new>

namespace benchalloc {
inline std::atomic<long> g_allocations{0};
inline long count() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace benchalloc

// The counting operators pair malloc with free; GCC cannot see that once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    benchalloc::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
