/*
 * Builds the SOAP bodies sent to cameras as TinyXML trees, each paired with the endpoint group
 * that OnvifDevice::call resolves to a URL. The builders keep no state and send nothing; two small
 * helpers nest copies of elements, so a finished request owns its whole tree. The prefixes in the
 * names are plain text here and must be keys of OnvifTables::namespaces, which the request
 * envelope declares.
 */
#include "net/discovery/OnvifRequests.h"

#include <initializer_list>

#include "net/discovery/OnvifTables.h"

namespace net::onvif {

namespace {
// InsertEndChild clones the node it is given, so the children may be temporaries or locals that
// die after the call. They are added in list order, which matters because the ONVIF schemas define
// these contents as sequences.
TiXmlElement holding(const std::string& name, std::initializer_list<TiXmlElement> children) {
    TiXmlElement element(name);
    for (const auto& child : children) element.InsertEndChild(child);
    return element;
}
}  // namespace

TiXmlElement OnvifRequests::textElement(const std::string& name, const std::string& text) {
    TiXmlElement element(name);
    element.InsertEndChild(TiXmlText(text));
    return element;
}

SoapRequest OnvifRequests::getCapabilities(const std::string& category) {
    return {"device", holding("tds:GetCapabilities", {textElement("tds:Category", category)}), ""};
}

SoapRequest OnvifRequests::getProfiles() {
    return {"media", TiXmlElement("trt:GetProfiles"), ""};
}

SoapRequest OnvifRequests::getStreamUri(const std::string& profileToken) {
    TiXmlElement setup = holding(
        "trt:StreamSetup", {textElement("onvif:Stream", "RTP-Unicast"),
                            holding("onvif:Transport", {textElement("onvif:Protocol", "RTSP")})});
    return {"media", holding("trt:GetStreamUri", {setup, textElement("trt:ProfileToken", profileToken)}), ""};
}

SoapRequest OnvifRequests::getSnapshotUri(const std::string& profileToken) {
    return {"media", holding("trt:GetSnapshotUri", {textElement("trt:ProfileToken", profileToken)}), ""};
}

SoapRequest OnvifRequests::getNetworkInterfaces() {
    return {"device", TiXmlElement("tds:GetNetworkInterfaces"), ""};
}

SoapRequest OnvifRequests::getDeviceInformation() {
    return {"device", TiXmlElement("tds:GetDeviceInformation"), ""};
}

SoapRequest OnvifRequests::createPullPointSubscription(const std::string& initialTerminationTime) {
    // Strict cameras refuse the element outside the WS-BaseNotification namespace.
    return {"event",
            holding("tev:CreatePullPointSubscription",
                    {textElement("wsnt:InitialTerminationTime", initialTerminationTime)}),
            ""};
}

SoapRequest OnvifRequests::pullMessages(const std::string& timeout, int messageLimit) {
    return {"event",
            holding("tev:PullMessages",
                    {textElement("tev:Timeout", timeout), textElement("tev:MessageLimit", std::to_string(messageLimit))}),
            ""};
}

SoapRequest OnvifRequests::unsubscribe() {
    // The third value is filled in here, while the other builders leave it empty. The table key
    // has no prefix although the element has one, and at() throws std::out_of_range if that key is
    // renamed.
    return {"event", TiXmlElement("wsnt:Unsubscribe"), OnvifTables::notificationActions().at("Unsubscribe")};
}

SoapRequest OnvifRequests::setNetworkDefaultGateway(const std::string& gateway) {
    return {"device",
            holding("tds:SetNetworkDefaultGateway",
                    {textElement("tds:IPv4Address", gateway), TiXmlElement("tds:IPv6Address")}),
            ""};
}

SoapRequest OnvifRequests::setNetworkInterfaces(const std::string& token, const std::string& address, bool dhcp) {
    TiXmlElement ipv4 = holding(
        "onvif:IPv4",
        {textElement("onvif:Enabled", "true"),
         holding("onvif:Manual", {textElement("onvif:Address", address), textElement("onvif:PrefixLength", "24")}),
         textElement("onvif:DHCP", dhcp ? "true" : "false")});
    // IPv6 is switched off outright. Its DHCP element takes a mode word such as Off in the ONVIF
    // schema, where the IPv4 one takes a boolean.
    TiXmlElement ipv6 = holding(
        "onvif:IPv6",
        {textElement("onvif:Enabled", "false"), textElement("onvif:AcceptRouterAdvert", "false"),
         holding("onvif:Manual", {textElement("onvif:Address", "::"), textElement("onvif:PrefixLength", "128")}),
         textElement("onvif:DHCP", "Off")});
    TiXmlElement networkInterface = holding(
        "tds:NetworkInterface",
        {textElement("onvif:Enabled", "true"), textElement("onvif:MTU", "1500"), ipv4, ipv6});
    return {"device",
            holding("tds:SetNetworkInterfaces", {textElement("tds:InterfaceToken", token), networkInterface}), ""};
}

SoapRequest OnvifRequests::systemReboot() {
    return {"device", TiXmlElement("tds:SystemReboot"), ""};
}

}  // namespace net::onvif
