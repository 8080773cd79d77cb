#pragma once

#include <atomic>
#include <set>
#include <thread>
#include <vector>

// Whether `threads` threads that call `getInstance` at the same moment all get the same,
// non-null object. Only a process where the object does not exist yet shows anything: call
// it inside EXPECT_EXIT with the "threadsafe" death-test style.
template <typename GetInstance>
bool racedFirstCallsShareOneObject(GetInstance getInstance, int threads = 8) {
    using Pointer = decltype(getInstance());
    std::atomic<bool> go{false};
    std::vector<Pointer> seen(threads, nullptr);
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
        running.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            seen[i] = getInstance();
        });
    }
    go.store(true);
    for (std::thread& thread : running) thread.join();
    return seen[0] != nullptr && std::set<Pointer>(seen.begin(), seen.end()).size() == 1;
}
