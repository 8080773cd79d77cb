#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/bridge/P2Peer.h"
#include "net/bridge/P2PeerDelegate.h"

// A delegate that records one peer's callbacks and lets the test wait for them. The hooks
// run on the network layer's threads, after the event was recorded.
class WaitingDelegate : public P2PeerDelegate {
public:
    void onICECandidateForRemote(std::string candidate) override {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            candidates.push_back(candidate);
            hook = whenCandidate;
        }
        changed.notify_all();
        if (hook) hook(candidate);
    }
    void onDescForRemote(std::string text) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            descriptions.push_back(text);
        }
        changed.notify_all();
    }
    void onData(const void* data, int length) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            messages.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
        }
        changed.notify_all();
    }
    void onReady() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++readies;
        }
        changed.notify_all();
    }
    void onClose() override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++closes;
            hook = whenClose;
        }
        changed.notify_all();
        if (hook) hook();
    }

    // Waits up to `limit` for `done` (read under the lock); gives its last value.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, done);
    }
    template <class T>
    T read(const std::function<T()>& get) {
        std::lock_guard<std::mutex> lock(mutex);
        return get();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> candidates;
    std::vector<std::string> descriptions;
    std::vector<std::string> messages;
    int readies = 0;
    int closes = 0;
    std::function<void(const std::string&)> whenCandidate;
    std::function<void()> whenClose;
};
