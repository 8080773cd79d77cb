/*
 * Stands for one ONVIF camera: its address, credentials and a map from service name to URL.
 * createWithAuth enters the device service and asks it for the capabilities, from which
 * readCapabilities fills in the other services. After that, call looks up the URL for a request's
 * group and callAt wraps the request in an envelope, adds the headers and sends it. Sending leaves
 * the object unchanged, and the credentials are read at each send, so a login set later applies
 * from the next request.
 */
#include "net/discovery/OnvifDevice.h"

#include <algorithm>
#include <cctype>

#include "net/discovery/DiscoveryLog.h"
#include "net/discovery/OnvifRequests.h"
#include "net/discovery/OnvifTables.h"
#include "net/discovery/ReplyReader.h"
#include "net/discovery/SoapEnvelope.h"
#include "net/discovery/UrlParts.h"
#include "net/discovery/Uuid.h"

namespace net::onvif {

namespace {
std::string lower(std::string text) {
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

TiXmlElement withMustUnderstand(TiXmlElement element) {
    element.SetAttribute("mustUnderstand", "1");
    return element;
}
}  // namespace

std::optional<OnvifDevice> OnvifDevice::create(const std::string& xaddr, std::string* error,
                                               std::chrono::milliseconds timeout) {
    return createWithAuth(xaddr, "", "", error, timeout);
}

std::optional<OnvifDevice> OnvifDevice::createWithAuth(const std::string& xaddr, const std::string& login,
                                                       const std::string& password, std::string* error,
                                                       std::chrono::milliseconds timeout) {
    OnvifDevice device;
    device.xaddr = xaddr;
    device.login = login;
    device.password = password;
    device.timeout = timeout;
    // Must be in the map before the first call, which looks its URL up there.
    device.endpoints["device"] = "http://" + xaddr + "/onvif/device_service";
    SoapReply reply = device.call(OnvifRequests::getCapabilities("All"));
    if (reply.replied && reply.status == 200) {
        // Reports no failure: a 200 reply that cannot be read still gives a device, with the
        // device service alone.
        device.readCapabilities(reply.body);
        return device;
    }
    std::string text;
    if (!reply.replied) {
        // errorCode searches these texts for their "code: N" part, so the wording of both has to
        // change together.
        text = "Timeout at " + xaddr + " code: 0";
    } else if (reply.status == 401) {
        text = "Unauthorized at " + xaddr + " code: 401";
    } else if (reply.status == 404) {
        text = "ONVIF not avaiable at " + xaddr + " code: 404";
    } else {
        text = "camera is not available at " + xaddr +
               " or it does not support ONVIF services, status code: " + std::to_string(reply.status);
    }
    // Written on failure only, and the caller may pass null.
    if (error) *error = text;
    return std::nullopt;
}

int OnvifDevice::errorCode(const std::string& error) {
    if (error.find("code: 0") != std::string::npos) return 0;
    if (error.find("code: 401") != std::string::npos) return 401;
    if (error.find("code: 404") != std::string::npos) return 404;
    return -1;
}

SoapReply OnvifDevice::call(const SoapRequest& request) const {
    std::optional<std::string> url = endpoint(lower(request.group));
    if (!url) {
        SoapReply reply;
        reply.error = "target endpoint service not found";
        return reply;
    }
    return callAt(*url, request);
}

SoapReply OnvifDevice::callAt(const std::string& url, const SoapRequest& request) const {
    SoapEnvelope envelope;
    envelope.addBodyContent(request.element);
    envelope.addRootNamespaces(OnvifTables::namespaces());
    std::string action = request.action;
    // The request's own action wins; otherwise the element's name is looked up. If neither gives
    // one, the addressing headers are left out.
    if (action.empty()) {
        auto known = OnvifTables::actions().find(request.element.ValueStr());
        if (known != OnvifTables::actions().end()) action = known->second;
    }
    if (!action.empty()) {
        TiXmlElement replyTo("wsa:ReplyTo");
        replyTo.InsertEndChild(OnvifRequests::textElement("wsa:Address", OnvifTables::kAnonymous));
        envelope.addHeaderContents({withMustUnderstand(OnvifRequests::textElement("wsa:Action", action)),
                                    OnvifRequests::textElement("wsa:MessageID", "uuid:" + newUuidV4()), replyTo,
                                    withMustUnderstand(OnvifRequests::textElement("wsa:To", url))});
    }
    // With an empty login no security header is added, even if a password is set.
    if (!login.empty()) envelope.addWSSecurity(login, password);
    return SoapTransport::send(url, envelope.string(), timeout);
}

std::optional<std::string> OnvifDevice::endpoint(const std::string& name) const {
    auto exact = endpoints.find(name);
    if (exact != endpoints.end()) return exact->second;
    // Falls back to a key that contains the name, so "event" finds "events"; the exact match above
    // keeps such a key from winning over a true one.
    for (const auto& [key, url] : endpoints) {
        if (key.find(name) != std::string::npos) return url;
    }
    return std::nullopt;
}

void OnvifDevice::readCapabilities(const std::string& body) {
    auto reader = ReplyReader::parse(body);
    if (!reader || !reader->hasRoot()) return;
    for (const TiXmlElement* xaddrElement :
         reader->all({"Body", "GetCapabilitiesResponse", "Capabilities", "*", "XAddr"})) {
        // The element around XAddr names the service: one under Media is stored as "media", in
        // lower case because call lowers the group before its lookup.
        const TiXmlElement* service = xaddrElement->Parent()->ToElement();
        std::string name = lower(std::string(ReplyReader::localName(service->ValueStr())));
        std::string given = ReplyReader::text(*xaddrElement);
        std::optional<std::string> url = UrlParts::withHost(given, host());
        // One unusable address costs only its own service; the rest are still read.
        if (!url) {
            DiscoveryLog::line("onvif-log:capabilities:%s: unusable address %s", xaddr, given);
            continue;
        }
        // Overwrites, so a reported device address replaces the one entered by createWithAuth, and
        // the last of two equal names stays.
        endpoints[name] = *url;
    }
}

std::string OnvifDevice::host() const {
    auto colon = xaddr.rfind(':');
    return colon == std::string::npos ? xaddr : xaddr.substr(0, colon);
}

}  // namespace net::onvif
