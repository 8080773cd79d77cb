#pragma once

#include <string>
#include <vector>

// One local IPv4 address of an interface.
struct LocalAddress {
    std::string interfaceName;
    unsigned flags = 0;  // the interface's flag bits (IFF_UP, IFF_RUNNING, ...)
    std::string ip;      // dotted
    std::string mask;    // dotted
};

// The system's local IPv4 addresses (getifaddrs), read afresh on each call. Never fails:
// an error gives no addresses. Any thread.
class SystemAddresses {
public:
    // Every IPv4 address with a mask, "lo" left out, in the system's order.
    static std::vector<LocalAddress> ipv4();
};
