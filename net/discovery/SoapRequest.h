#pragma once

#include <tinyxml.h>

#include <string>

namespace net::onvif {

// One ONVIF operation: its request element with its children, the service group whose
// endpoint it goes to ("device", "media" or "event"), and, for a request outside the
// client's action table, the WS-Addressing action it carries (empty: none, or the table's).
struct SoapRequest {
    std::string group;
    TiXmlElement element;
    std::string action;
};

}  // namespace net::onvif
