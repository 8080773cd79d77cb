#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "net/discovery/SoapRequest.h"
#include "net/discovery/SoapTransport.h"

namespace net::onvif {

// One ONVIF camera as the client sees it: its address ("host:port"), the login its requests
// carry (none when empty, whatever the password) and its service URLs by lower-case name.
// Owned by the caller; one per task, not shared.
class OnvifDevice {
public:
    std::string xaddr;
    std::string login;
    std::string password;
    std::map<std::string, std::string> endpoints;
    // Bound of each exchange; tests shorten it.
    std::chrono::milliseconds timeout = SoapTransport::kTimeout;

    // Asks GetCapabilities (category "All") at http://<xaddr>/onvif/device_service, without
    // a login, and fills the endpoints from the reply. None on failure, with the coded text
    // ("... code: 0", "code: 401", "code: 404", or the status) in *error.
    static std::optional<OnvifDevice> create(const std::string& xaddr, std::string* error,
                                             std::chrono::milliseconds timeout = SoapTransport::kTimeout);
    // The same with a login that GetCapabilities and every later request carry.
    static std::optional<OnvifDevice> createWithAuth(const std::string& xaddr, const std::string& login,
                                                     const std::string& password, std::string* error,
                                                     std::chrono::milliseconds timeout = SoapTransport::kTimeout);

    // The code of a creation error text: 0, 401, 404 (searched in that order) or -1.
    static int errorCode(const std::string& error);

    // Sends the request to the endpoint of its group. A missing endpoint is an error
    // ("target endpoint service not found") and nothing is sent.
    SoapReply call(const SoapRequest& request) const;
    // Sends the request to `url`: WS-Addressing for the requests that carry it, then the
    // Security header when there is a login.
    SoapReply callAt(const std::string& url, const SoapRequest& request) const;
    // The URL of a service: an exact key, else the first key holding the name.
    std::optional<std::string> endpoint(const std::string& name) const;
    // Fills the endpoints from a GetCapabilities reply; a body that is not XML changes
    // nothing. Each service keeps the scheme, port and path the camera gives, on this
    // device's own host: a reply never sends requests (and their digest) elsewhere.
    void readCapabilities(const std::string& body);
    // The host part of xaddr.
    std::string host() const;
};

}  // namespace net::onvif
