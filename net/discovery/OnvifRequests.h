#pragma once

#include <string>

#include "net/discovery/SoapRequest.h"

namespace net::onvif {

// The requests the hub sends to cameras. Texts given are written by TinyXML's writer, so
// they arrive as given whatever they hold.
class OnvifRequests {
public:
    static SoapRequest getCapabilities(const std::string& category);
    static SoapRequest getProfiles();
    static SoapRequest getStreamUri(const std::string& profileToken);
    static SoapRequest getSnapshotUri(const std::string& profileToken);
    static SoapRequest getNetworkInterfaces();
    static SoapRequest getDeviceInformation();
    static SoapRequest createPullPointSubscription(const std::string& initialTerminationTime);
    static SoapRequest pullMessages(const std::string& timeout, int messageLimit);
    static SoapRequest unsubscribe();
    static SoapRequest setNetworkDefaultGateway(const std::string& gateway);
    static SoapRequest setNetworkInterfaces(const std::string& token, const std::string& address, bool dhcp);
    static SoapRequest systemReboot();

    // An element holding one text.
    static TiXmlElement textElement(const std::string& name, const std::string& text);
};

}  // namespace net::onvif
