#pragma once

// Runs the current test again in a network namespace of its own (unshare -rn) with lo up and
// a veth pair holding 10.77.0.1/24 and 10.77.0.2/24, the default route on the first: LAN
// broadcasts stay inside it. First line of a test body: if (!insideLanNetns()) return;

#include "tests/support/OwnNetns.h"

inline bool insideLanNetns() {
    return insideOwnNetnsWith(
        "ip link set lo up && ip link add velqon0 type veth peer name velqon1 &&"
        " ip addr add 10.77.0.1/24 dev velqon0 && ip addr add 10.77.0.2/24 dev velqon1 &&"
        " ip link set velqon0 up && ip link set velqon1 up && ip route add default dev velqon0 && " +
        shellWaitLinksUp({"velqon0", "velqon1"}));
}
