// Stand-in for the discovery loop until it is built: no camera is ever found. It keeps the
// delegate, which the stream queries and event subscriptions answer.

#include "net/bridge/Exports.h"
#include "net/discovery/DiscoveryState.h"

extern "C" void DiscoveryRun(void* delegate) {
    net::onvif::DiscoveryState::start(delegate);
}
