/*
 * Holds two process-wide atomics; start stores the delegate first, so a reader that sees running()
 * true also finds the delegate.
 */
#include "net/discovery/DiscoveryState.h"

namespace net::onvif {

std::atomic<void*> DiscoveryState::s_delegate{nullptr};
std::atomic<bool> DiscoveryState::s_running{false};

void DiscoveryState::start(void* delegate) {
    s_delegate.store(delegate);
    s_running.store(true);
}

void* DiscoveryState::delegate() {
    return s_delegate.load();
}

bool DiscoveryState::running() {
    return s_running.load();
}

}  // namespace net::onvif
