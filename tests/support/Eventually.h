#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls `done` every 20 ms until it holds or `seconds` have passed; its last answer. For
// what another process or real-time threads bring about, where no event can be waited on.
inline bool eventually(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}
