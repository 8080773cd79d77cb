/*
 * Builds ONVIF SOAP answers from stored templates. A template holds only the Base64 of what
 * follows the envelope's start tag, since the long namespace list is shared and put in front at
 * run time. The joined text is parsed into an XML document, the caller's callback edits it, and
 * the printed result goes out bare or behind an HTTP head. An empty string means that no answer
 * could be made.
 */
#include "core/firmware/onvif/OnvifAnswer.h"

#include "core/firmware/onvif/PelOnvifServer.h"
#include "core/foundation/Base64.h"
#include "core/foundation/PelXml.h"

namespace Pel {

namespace {
// Prefix and URI pairs, written into the start tag in this order. A prefix may stand only once,
// because XML forbids a repeated attribute in one tag.
constexpr const char* kNamespaces[][2] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope"},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding"},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
    {"xsd", "http://www.w3.org/2001/XMLSchema"},
    {"chan", "http://schemas.microsoft.com/ws/2005/02/duplex"},
    {"wsa5", "http://www.w3.org/2005/08/addressing"},
    {"c14n", "http://www.w3.org/2001/10/xml-exc-c14n#"},
    {"wsu", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"},
    {"xenc", "http://www.w3.org/2001/04/xmlenc#"},
    {"wsc", "http://schemas.xmlsoap.org/ws/2005/02/sc"},
    {"ds", "http://www.w3.org/2000/09/xmldsig#"},
    {"wsse", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"},
    {"ns2", "http://www.onvif.org/ver10/pacs"},
    {"xmime", "http://tempuri.org/xmime.xsd"},
    {"xop", "http://www.w3.org/2004/08/xop/include"},
    {"tt", "http://www.onvif.org/ver10/schema"},
    {"wsrfbf", "http://docs.oasis-open.org/wsrf/bf-2"},
    {"wstop", "http://docs.oasis-open.org/wsn/t-1"},
    {"wsrfr", "http://docs.oasis-open.org/wsrf/r-2"},
    {"ns1", "http://www.onvif.org/ver10/accesscontrol/wsdl"},
    {"ns3", "http://www.onvif.org/ver10/actionengine/wsdl"},
    {"tad", "http://www.onvif.org/ver10/analyticsdevice/wsdl"},
    {"tds", "http://www.onvif.org/ver10/device/wsdl"},
    {"timg", "http://www.onvif.org/ver20/imaging/wsdl"},
    {"tptz", "http://www.onvif.org/ver20/ptz/wsdl"},
    {"trc", "http://www.onvif.org/ver10/recording/wsdl"},
    {"trt", "http://www.onvif.org/ver10/media/wsdl"},
    {"trv", "http://www.onvif.org/ver10/receiver/wsdl"},
    {"tse", "http://www.onvif.org/ver10/search/wsdl"},
    {"vifsvr", "http://www.onvif.org/ver10/events/wsdl/PullPointSubscriptionBinding"},
    {"vifsvr10", "http://www.onvif.org/ver20/analytics/wsdl/AnalyticsEngineBinding"},
    {"vifsvr2", "http://www.onvif.org/ver10/events/wsdl/EventBinding"},
    {"tev", "http://www.onvif.org/ver10/events/wsdl"},
    {"vifsvr3", "http://www.onvif.org/ver10/events/wsdl/SubscriptionManagerBinding"},
    {"vifsvr4", "http://www.onvif.org/ver10/events/wsdl/NotificationProducerBinding"},
    {"vifsvr5", "http://www.onvif.org/ver10/events/wsdl/NotificationConsumerBinding"},
    {"vifsvr6", "http://www.onvif.org/ver10/events/wsdl/PullPointBinding"},
    {"vifsvr7", "http://www.onvif.org/ver10/events/wsdl/CreatePullPointBinding"},
    {"vifsvr8", "http://www.onvif.org/ver10/events/wsdl/PausableSubscriptionManagerBinding"},
    {"wsnt", "http://docs.oasis-open.org/wsn/b-2"},
    {"vifsvr9", "http://www.onvif.org/ver20/analytics/wsdl/RuleEngineBinding"},
    {"tan", "http://www.onvif.org/ver20/analytics/wsdl"},
    {"ter", "http://www.onvif.org/ver10/error"},
    {"tns1", "http://www.onvif.org/ver10/topics"},
};
// The whole table's size divided by one row's gives the row count, so adding or dropping a row
// stops the build until this number is changed too.
static_assert(sizeof kNamespaces / sizeof kNamespaces[0] == 44);
}  // namespace

// The tag is put together on the first call and kept for the rest of the run; initialisation of a
// local static is thread-safe, so first calls may race.
const std::string& OnvifAnswer::envelopeStartTag() {
    static const std::string tag = [] {
        std::string text = "<SOAP-ENV:Envelope";
        for (const auto& entry : kNamespaces) text += std::string(" xmlns:") + entry[0] + "=\"" + entry[1] + "\"";
        return text + ">";
    }();
    return tag;
}

std::string OnvifAnswer::templateText(const Form& form, const std::string& base64Rest) {
    std::string text = form.declaration ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" : "";
    const std::string& tag = envelopeStartTag();
    // Cuts the final ">" off the shared tag to make room for the form's own declarations, then
    // closes it again. Non-empty `extraNamespaces` must start with a space, as it lands right
    // behind the last URI's closing quote. The decoded rest has to supply the closing Envelope
    // tag.
    return text + tag.substr(0, tag.size() - 1) + form.extraNamespaces + ">" + base64Decode(base64Rest);
}

std::string OnvifAnswer::body(const Form& form, const std::string& base64Rest, const Fill& fill) {
    std::unique_ptr<TiXmlDocument> document = PelXml::newPointer_ParseXmlString(templateText(form, base64Rest));
    // A template that does not parse ends here, before `fill` is called.
    if (!document) return "";
    // An empty `fill` leaves the template's content as it is.
    if (fill) fill(*document);
    return PelXml::getStreamXmlString(document.get());
}

std::string OnvifAnswer::build(const Form& form, const std::string& base64Rest, int32_t code, const Fill& fill) {
    std::string printed = body(form, base64Rest, fill);
    if (printed.empty()) return "";
    // The head needs the body's length in bytes, so it can only be made after the edited document
    // is printed.
    return PelOnvifServer::getHttpHead(code, static_cast<int64_t>(printed.size())) + printed;
}

}  // namespace Pel
