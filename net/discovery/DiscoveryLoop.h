#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "net/discovery/LocalAddresses.h"

namespace net::onvif {

// The discovery loop: each cycle lists the local addresses and starts, per usable one, the
// WS-Discovery, Hikvision and Dahua probe tasks, a gap apart; then pauses. Runs for the
// life of the process once DiscoveryRun has started it.
class DiscoveryLoop {
public:
    struct Timings {
        std::chrono::milliseconds window{5000};  // each probe's listening time
        std::chrono::milliseconds gap{1000};     // after each probe start
        std::chrono::milliseconds pause{5000};   // after each cycle
    };
    enum class Probe { WsDiscovery, Hikvision, Dahua };
    // What a cycle touches of the world; tests replace them.
    struct Seams {
        std::function<std::string()> hookText;
        std::function<void(std::chrono::milliseconds)> sleep;
        std::function<void(Probe, const std::string& interfaceName, const std::string& ip)> start;
        // Which interfaces may be probed; every one when empty.
        std::function<bool(const std::string& interfaceName)> allowed;
    };
    // The interfaces that VELQON_DISCOVERY_INTERFACES names (comma-separated; set but empty:
    // none), or every one when it is not set. Test runs of the hub outside a network
    // namespace of their own set it empty, so they send nothing onto the machine's networks.
    static std::function<bool(const std::string&)> allowedByEnvironment();
    // Detached probe tasks, the real sleep and the real hook. A probe of a kind is not
    // started for an address while the last one there has not ended.
    static Seams realSeams(const Timings& timings);
    // Whether a probe task of realSeams runs for the kind and address.
    static bool probing(Probe probe, const std::string& interfaceName, const std::string& ip);

    // One cycle over `hosts`: the log labels of the hosts probed, in order.
    static std::vector<std::string> cycle(const std::vector<Host>& hosts, const Timings& timings, const Seams& seams);
    // Cycles while discovery runs (that is, for ever).
    static void run(const Timings& timings, const Seams& seams);
};

}  // namespace net::onvif
