#pragma once

#include <chrono>
#include <string>

#include "net/discovery/SoapTransport.h"

namespace net::onvif {

// Changes the IPv4 settings of the camera interface that carries `ip`. Blocking on the
// caller's thread; shares nothing.
class NetworkSettings {
public:
    // 1 changed; 2 changed and rebooting; 3 changed, reboot refused; 0 a caught failure
    // (no reply, a reply that is not XML or lacks what a step needs); -1 no device; -2 no
    // interface carries `ip`; -3 SetNetworkInterfaces refused; -4 the gateway refused.
    static int setIPAddress(const std::string& ip, int port, const std::string& user, const std::string& password,
                            const std::string& newAddress, const std::string& gateway, bool dhcp,
                            std::chrono::milliseconds timeout = SoapTransport::kTimeout);
};

}  // namespace net::onvif
