#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace net::onvif {

// The Hikvision (XML on 239.255.255.250:37020) and Dahua (DHIP on 239.255.255.251:37810)
// multicast probes; each camera found goes to onBandCameraFound with the discovery
// delegate. One task per probe, address and cycle.
class VendorProbes {
public:
    // The 124-byte Hikvision probe with `uuid`.
    static std::string hikvisionMessage(const std::string& uuid);
    // The fixed 105-byte DHIP search.
    static std::string dahuaMessage();

    // The distinct cameras one probe window reports (each once).
    static constexpr size_t kMaxReportsPerWindow = 256;

    struct Found {
        std::string brand;
        std::string mac;
        std::string ip;
        int port = 0;
        bool dhcp = false;
    };
    // The camera of one reply from `source`; none when the reply is not one, cannot be
    // read (logged as a panic line and skipped) or names another address than its source.
    static std::optional<Found> handleHikvision(const std::string& reply, const std::string& source);
    static std::optional<Found> handleDahua(const std::string& reply, const std::string& source);
    // ":" and "-" removed, upper case.
    static std::string formatMac(std::string text);

    static void runHikvision(const std::string& interfaceName, const std::string& localAddress,
                             std::chrono::milliseconds window = std::chrono::milliseconds(5000));
    static void runDahua(const std::string& interfaceName, const std::string& localAddress,
                         std::chrono::milliseconds window = std::chrono::milliseconds(5000));
};

}  // namespace net::onvif
