#pragma once

#include <string>
#include <vector>

#include "core/foundation/SystemAddresses.h"

namespace net::onvif {

// One local IPv4 address (the core's record).
using Host = ::LocalAddress;

// The local IPv4 addresses the discovery loop probes from. Never fails: problems are
// logged and give fewer hosts. Any thread.
class LocalAddresses {
public:
    // From the interface hook's text; when that is "[]" (2 characters or fewer), the
    // system's list. A hook text that is not the JSON array gives no hosts.
    static std::vector<Host> get(const std::string& hookText);
    // The system's IPv4 addresses with a mask, "lo" left out (the core's list, logged).
    static std::vector<Host> system();
    // The entries of the hook's JSON array with "isIPv4" 1 and an IPv4 "ip": up, mask /24.
    static std::vector<Host> fromHook(const std::string& text);
};

}  // namespace net::onvif
