#pragma once

#include <set>
#include <thread>
#include <vector>

// How many distinct objects `threads` threads get when they race on a singleton's first call.
template <class T>
size_t distinctInstancesFromRacingThreads(T* (*getInstance)(), size_t threads = 8) {
    std::vector<T*> seen(threads);
    std::vector<std::thread> running;
    for (size_t i = 0; i < threads; ++i) running.emplace_back([&, i] { seen[i] = getInstance(); });
    for (auto& thread : running) thread.join();
    return std::set<T*>(seen.begin(), seen.end()).size();
}
