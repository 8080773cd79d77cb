#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The interface-list hook through which a host platform could hand the network layer its
// interfaces: a newly allocated JSON text that the caller frees. Here it is always "[]", so
// discovery and the WebRTC stack use the system's own list.
extern "C" char* getInterfacesAndIPs(void);

namespace net::onvif {

// The readers of the hook's text. Any thread.
class InterfaceHook {
public:
    // The hook's text, copied, the hook's allocation freed.
    static std::string text();

    using Mac = std::array<uint8_t, 6>;
    struct Interface {
        int index = 0;
        int mtu = 0;
        std::string name;
        Mac hardware{};
        unsigned flags = 0;  // up and multicast
    };
    // The mDNS responder's list: one interface per "isIPv4" 1 entry; empty for "[]" or a
    // text that is not the array (the responder then uses the system's list).
    static std::vector<Interface> interfaces(const std::string& text);

    struct NetInterface {
        Interface interface;
        std::string ip;
        std::string mask;
    };
    // The WebRTC network layer's list, each interface with its address; none for "[]" or a
    // text that is not the array.
    static std::optional<std::vector<NetInterface>> network(const std::string& text);

    // The next made-up hardware address of each reader (atomic counters): the mDNS one
    // starts at BE:EF:ED:22:02:00, the network one at BE:EF:ED:91:02:00.
    static Mac newMdnsMac();
    static Mac newNetworkMac();
};

}  // namespace net::onvif
