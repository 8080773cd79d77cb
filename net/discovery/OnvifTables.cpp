/*
 * Holds the fixed lookup tables that turn prefixes and request names into the URIs written in SOAP
 * envelopes and headers. Each function builds its map on the first call and hands out a const
 * reference to that same map, so callers can keep the reference for the life of the process and
 * look up without a lock. Keys are matched as exact text, prefix included where one is written.
 */
#include "net/discovery/OnvifTables.h"

namespace net::onvif {

// OnvifRequests writes element names with these prefixes as plain text, so a prefix missing here
// would leave a request with an undeclared namespace.
const std::map<std::string, std::string>& OnvifTables::namespaces() {
    // Never destroyed: detached camera tasks may still read it while the process exits.
    static const auto* table = new std::map<std::string, std::string>{
        {"onvif", "http://www.onvif.org/ver10/schema"},
        {"tds", "http://www.onvif.org/ver10/device/wsdl"},
        {"trt", "http://www.onvif.org/ver10/media/wsdl"},
        {"tev", "http://www.onvif.org/ver10/events/wsdl"},
        {"tptz", "http://www.onvif.org/ver20/ptz/wsdl"},
        {"timg", "http://www.onvif.org/ver20/imaging/wsdl"},
        {"tan", "http://www.onvif.org/ver20/analytics/wsdl"},
        {"xmime", "http://www.w3.org/2005/05/xmlmime"},
        {"wsnt", kBaseNotification},
        {"xop", "http://www.w3.org/2004/08/xop/include"},
        {"wsa", kAddressing},
        {"wstop", "http://docs.oasis-open.org/wsn/t-1"},
        {"wsntw", "http://docs.oasis-open.org/wsn/bw-2"},
        {"wsrf-rw", "http://docs.oasis-open.org/wsrf/rw-2"},
        {"wsaw", "http://www.w3.org/2006/05/addressing/wsdl"},
    };
    return *table;
}

// The two tev keys equal the element names OnvifRequests builds, prefix and all; a name changed on
// one side would no longer match the other.
const std::map<std::string, std::string>& OnvifTables::actions() {
    // Never destroyed: detached camera tasks may still read it while the process exits.
    static const auto* table = new std::map<std::string, std::string>{
        {"tev:CreatePullPointSubscription",
         "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionRequest"},
        {"tev:PullMessages", "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest"},
        {"Renew", "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest"},
    };
    return *table;
}

// OnvifRequests::unsubscribe fetches the Unsubscribe entry with at(), so renaming that key makes
// it throw.
const std::map<std::string, std::string>& OnvifTables::notificationActions() {
    // Never destroyed: detached camera tasks may still read it while the process exits.
    static const auto* table = new std::map<std::string, std::string>{
        {"wsnt:Subscribe", "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeRequest"},
        {"ResumeSubscription",
         "http://docs.oasis-open.org/wsn/bw-2/PausableSubscriptionManager/ResumeSubscriptionRequest"},
        {"PauseSubscription",
         "http://docs.oasis-open.org/wsn/bw-2/PausableSubscriptionManager/PauseSubscriptionRequest"},
        {"Unsubscribe", "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest"},
        {"RenewRequest", "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest"},
    };
    return *table;
}

}  // namespace net::onvif
