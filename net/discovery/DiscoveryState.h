#pragma once

#include <atomic>

namespace net::onvif {

// The delegate that DiscoveryRun was given and the flag that it ran. Written once by
// DiscoveryRun before any task of the network layer reads them; read from any thread.
class DiscoveryState {
public:
    // Stores the delegate and sets the running flag (never cleared).
    static void start(void* delegate);
    // The stored delegate; null before DiscoveryRun.
    static void* delegate();
    static bool running();

private:
    static std::atomic<void*> s_delegate;
    static std::atomic<bool> s_running;
};

}  // namespace net::onvif
