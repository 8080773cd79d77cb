/*
 * Leads a camera through an address change over ONVIF. The exported function converts the C
 * arguments and calls setIPAddress, which runs change and turns any exception into 0. change
 * connects, finds the token of the interface that has the current address, sets the gateway unless
 * DHCP is wanted, sets the interface and reboots the camera if it asks for that. Requests after
 * connecting go through exchange, whose NoReply abandons the remaining steps; settings already
 * applied are not rolled back.
 */
#include "net/discovery/NetworkSettings.h"

#include <optional>

#include "net/bridge/Exports.h"
#include "net/discovery/DiscoveryLog.h"
#include "net/discovery/OnvifDevice.h"
#include "net/discovery/OnvifRequests.h"
#include "net/discovery/ReplyReader.h"
#include "net/discovery/SoapEnvelope.h"

namespace net::onvif {

namespace {

struct NoReply : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Sends the request and reads its reply as XML; anything less is a caught failure.
std::unique_ptr<ReplyReader> exchange(const OnvifDevice& device, const SoapRequest& request, const char* logFormat) {
    SoapReply reply = device.call(request);
    // Only a missing reply fails here. An error status with an XML body passes, so callers look
    // for the expected response element themselves.
    if (!reply.replied) throw NoReply(reply.error);
    auto reader = ReplyReader::parse(reply.body);
    if (!reader) throw NoReply("reply is not XML");
    DiscoveryLog::line(logFormat, reply.status, SoapEnvelope::indentText(reply.body));
    return reader;
}

int change(const std::string& ip, int port, const std::string& user, const std::string& password,
           const std::string& newAddress, const std::string& gateway, bool dhcp, std::chrono::milliseconds timeout) {
    std::string xaddr = ip + ":" + std::to_string(port);
    std::string error;
    std::optional<OnvifDevice> device = OnvifDevice::create(xaddr, &error, timeout);
    if (!device) {
        DiscoveryLog::line("SetIPAddress error ip port: ", ip, port, error);
        // The first attempt carries no credentials; they are tried only when it fails and a user
        // was given.
        if (!user.empty()) device = OnvifDevice::createWithAuth(xaddr, user, password, &error, timeout);
        if (!device) return -1;
    } else if (!user.empty()) {
        // create leaves the login empty, and requests are signed only when it is set, so without
        // this the later ones would go out unsigned.
        device->login = user;
        device->password = password;
    }

    auto list = exchange(*device, OnvifRequests::getNetworkInterfaces(), "GetNetworkInterfacesResponse output %ld %s");
    auto entries = list->all({"Body", "GetNetworkInterfacesResponse", "NetworkInterfaces"});
    if (entries.empty()) {
        DiscoveryLog::line("GetNetworkInterfacesResponse/NetworkInterfaces failed");
        return -2;
    }
    std::string token, hardware;
    for (const TiXmlElement* entry : entries) {
        // A missing token becomes "unknown", which is not empty, so such an entry can still be
        // chosen by its address.
        std::string candidate = ReplyReader::attribute(*entry, "token").value_or("unknown");
        std::string candidateHardware = ReplyReader::textAt(*entry, {"Info", "HwAddress"});
        const TiXmlElement& config = ReplyReader::first(*entry, {"IPv4", "Config"});
        // Only the exact text "true" counts as DHCP here.
        bool entryDhcp = ReplyReader::textAt(config, {"DHCP"}) == "true";
        // The DHCP flag decides which branch is read: "true" reads FromDHCP/Address, anything else
        // Manual/Address.
        std::string address = ReplyReader::textAt(
            config, {entryDhcp ? std::string_view("FromDHCP") : std::string_view("Manual"), "Address"});
        // Compared as text, so ip must be written just as the camera reports it. The first match
        // wins.
        if (address == ip) {
            token = candidate;
            hardware = candidateHardware;
            break;
        }
    }
    DiscoveryLog::line("Network Interface Toten: %s mac: %s", token, hardware);
    if (token.empty()) {
        DiscoveryLog::line("GetNetworkInterfacesResponse not token found for the IP");
        return -2;
    }

    // The gateway goes first, while the camera still answers at the old address; a refusal returns
    // -4 before the interface is touched.
    if (!dhcp) {
        auto reply = exchange(*device, OnvifRequests::setNetworkDefaultGateway(gateway),
                              "SetNetworkDefaultGatewayResponse output %ld %s");
        if (!reply->find({"Body", "SetNetworkDefaultGatewayResponse"})) {
            DiscoveryLog::line("SetNetworkDefaultGatewayResponse failed");
            return -4;
        }
    }
    // A camera that switches without replying makes this throw, so the result is 0 although the
    // change may have taken effect.
    auto changed = exchange(*device, OnvifRequests::setNetworkInterfaces(token, newAddress, dhcp),
                            "SetNetworkInterfacesResponse output %ld %s");
    const TiXmlElement* response = changed->find({"Body", "SetNetworkInterfacesResponse"});
    if (!response) {
        DiscoveryLog::line("SetNetworkInterfacesResponse failed");
        return -3;
    }
    std::string rebootNeeded = ReplyReader::textAt(*response, {"RebootNeeded"});
    DiscoveryLog::line("rebootNeeded %s", rebootNeeded);
    // Any text but the exact "true" ends here with 1, "1" included.
    if (rebootNeeded != "true") return 1;
    // 3 needs an XML reply without SystemRebootResponse; no reply at all throws and gives 0.
    auto reboot = exchange(*device, OnvifRequests::systemReboot(), "reboot output %ld %s");
    if (reboot->find({"Body", "SystemRebootResponse"})) return 2;
    DiscoveryLog::line("reboot failed");
    return 3;
}

}  // namespace

int NetworkSettings::setIPAddress(const std::string& ip, int port, const std::string& user,
                                  const std::string& password, const std::string& newAddress,
                                  const std::string& gateway, bool dhcp, std::chrono::milliseconds timeout) {
    try {
        return change(ip, port, user, password, newAddress, gateway, dhcp, timeout);
    } catch (...) {
        DiscoveryLog::line("panic: SetIPAddress");
        return 0;
    }
}

}  // namespace net::onvif

extern "C" int SetIPAddress(const char* ip, int port, const char* user, const char* password, const char* newIp,
                            const char* gateway, int dhcp) {
    // Building a std::string from null is undefined, so null becomes empty; an empty user then
    // means no login.
    auto text = [](const char* value) { return value ? std::string(value) : std::string(); };
    return net::onvif::NetworkSettings::setIPAddress(text(ip), port, text(user), text(password), text(newIp),
                                                     text(gateway), dhcp != 0);
}
