#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// How fast discovery may add cameras: at most kPerNetwork new cameras per source network
// (the first three parts of an IPv4 address, or the whole text otherwise) per window (one
// discovery cycle and more), so forged sources on one network cannot fill the list in one go.
//
// Threads: any; one lock.
class NewCameraPace {
public:
    static constexpr int kPerNetwork = 4;
    static constexpr int64_t kWindowMs = 20000;
    // Networks counted at once; past it the counts start afresh.
    static constexpr size_t kMaxNetworks = 64;

    // Whether a new camera at `ip` may be added at `nowMs`; counts it when so.
    bool allow(const std::string& ip, int64_t nowMs);

    // The network an address belongs to here. Pure.
    static std::string networkOf(const std::string& ip);

private:
    struct Count {
        int64_t since = 0;
        int added = 0;
    };
    std::mutex m_mutex;
    std::map<std::string, Count> m_counts;
};
