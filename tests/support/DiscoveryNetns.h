#pragma once

// Runs the current test again in a network namespace of its own (unshare -rn) for WS-Discovery:
// a veth pair holding 10.77.0.1/24 and 10.77.0.2/24, a multicast route, and both ends taking
// datagrams from the other's local address (they share the namespace). First line of a test
// body: if (!insideDiscoveryNetns()) return;

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/OwnNetns.h"
#include "tests/support/ScratchDir.h"

inline bool insideDiscoveryNetns() {
    return insideOwnNetnsWith(
        "ip link set lo up && ip link add velqon0 type veth peer name velqon1 &&"
        " ip addr add 10.77.0.1/24 dev velqon0 && ip addr add 10.77.0.2/24 dev velqon1 &&"
        " ip link set velqon0 up && ip link set velqon1 up && ip route add 224.0.0.0/4 dev velqon1 &&"
        " for c in all velqon0 velqon1; do echo 1 > /proc/sys/net/ipv4/conf/$c/accept_local &&"
        " echo 0 > /proc/sys/net/ipv4/conf/$c/rp_filter || exit 1; done && " +
        shellWaitLinksUp({"velqon0", "velqon1"}));
}

// Gives velqon1 `count` more addresses, each in a network of its own (10.100.0.2, 10.100.1.2,
// ... 10.101.0.2, ...), as one host answering for many cameras: the comma-separated list for
// discovery_responder.py --sources, empty when they could not be added.
inline std::string addForgedSources(const ScratchDir& scratch, int count) {
    std::string sources;
    {
        std::ofstream batch(scratch / "forged-addresses");
        for (int k = 0; k < count; ++k) {
            const std::string address = "10." + std::to_string(100 + k / 200) + "." + std::to_string(k % 200) + ".2";
            batch << "addr replace " << address << "/32 dev velqon1\n";
            sources += (k ? "," : "") + address;
        }
    }
    return std::system(("ip -batch " + (scratch / "forged-addresses")).c_str()) == 0 ? sources : std::string();
}
