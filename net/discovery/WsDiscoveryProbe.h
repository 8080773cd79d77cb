#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace net::onvif {

// Finds ONVIF cameras on one local network with a WS-Discovery Probe and reports each
// through onOnvifCameraFound with the discovery delegate. One task per address and cycle.
class WsDiscoveryProbe {
public:
    // A Probe with the message id ("uuid:..."), the types and scopes (joined by blanks),
    // and the types' namespace prefixes declared on d:Types.
    static std::string buildProbeMessage(const std::string& messageId, const std::vector<std::string>& scopes,
                                         const std::vector<std::string>& types,
                                         const std::map<std::string, std::string>& namespaces);
    // The probe of the discovery cycle: types dn:NetworkVideoTransmitter and tds:Device.
    static std::string probeMessage(const std::string& messageId);

    struct Found {
        std::string endpoint;
        std::string brand;
        std::string model;
        std::string host;
        int port = 0;
    };
    // What one datagram may cost: ProbeMatch elements read, XAddr pieces read per match;
    // and the distinct cameras one probe window reports.
    static constexpr int kMaxMatchesPerReply = 16;
    static constexpr int kMaxPiecesPerMatch = 8;
    static constexpr size_t kMaxReportsPerWindow = 256;

    // The cameras of one reply that came from `source`, one per endpoint and address. A
    // ProbeMatch that cannot be read is logged and skipped; an address other than `source`
    // (or without an IPv4 host) is skipped. Never throws.
    static std::vector<Found> handleReply(const std::string& reply, const std::string& source);

    // Probes from the address, listens for `window`, reports what it found.
    static void run(const std::string& interfaceName, const std::string& localAddress,
                    std::chrono::milliseconds window = std::chrono::milliseconds(5000));
};

}  // namespace net::onvif
