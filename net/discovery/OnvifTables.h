#pragma once

#include <map>
#include <string>

namespace net::onvif {

// The namespace and action tables of the SOAP client, built on first use (thread-safe)
// and only read afterwards.
class OnvifTables {
public:
    // Prefix -> namespace URI, declared on every request envelope.
    static const std::map<std::string, std::string>& namespaces();
    // Request element -> WS-Addressing action of the requests that carry that header.
    static const std::map<std::string, std::string>& actions();
    // Request element -> WS-Notification request action.
    static const std::map<std::string, std::string>& notificationActions();

    static constexpr const char* kSoapEnvelope = "http://www.w3.org/2003/05/soap-envelope";
    static constexpr const char* kSoapEncoding = "http://www.w3.org/2003/05/soap-encoding";
    static constexpr const char* kAddressing = "http://www.w3.org/2005/08/addressing";
    static constexpr const char* kAnonymous = "http://www.w3.org/2005/08/addressing/anonymous";
    static constexpr const char* kBaseNotification = "http://docs.oasis-open.org/wsn/b-2";
};

}  // namespace net::onvif
