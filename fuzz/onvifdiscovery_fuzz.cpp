// The discovery responder on any datagram (cut as the receive buffer cuts it): nothing thrown
// or read outside it, an answer only to an Envelope whose Body holds a Probe, and every answer
// a document naming the server and the probe's id (when it is printable ASCII).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/firmware/onvif/PelMulticastServer.h"
#include "core/firmware/onvif/PelOnvifServer.h"
#include "core/foundation/PelXml.h"

using Pel::PelXml;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Pel::PelOnvifServer* server = new Pel::PelOnvifServer(8080, "fuzz-uuid", "/onvif/zorodozave");
    if (size > Pel::PelMulticastServer::kReceiveBytes) size = Pel::PelMulticastServer::kReceiveBytes;
    const std::string datagram(reinterpret_cast<const char*>(data), size);
    const std::string answer = server->onMulticastData(datagram);
    std::unique_ptr<TiXmlDocument> probe = PelXml::newPointer_ParseXmlString(datagram);
    const bool isProbe = probe && PelXml::getChildElement(probe.get(), "Envelope", "Body", "Probe");
    if (answer.empty() != !isProbe) __builtin_trap();
    if (answer.empty()) return 0;
    std::unique_ptr<TiXmlDocument> parsed = PelXml::newPointer_ParseXmlString(answer);
    if (!parsed) __builtin_trap();
    TiXmlElement* header = PelXml::getChildElement(parsed.get(), "Envelope", "Header");
    std::string id = PelXml::getValueWithoutXmlns(
        PelXml::getNodeText(PelXml::getChildElement(probe.get(), "Envelope", "Header", "MessageID")));
    // Such an id is not echoed.
    if (std::any_of(id.begin(), id.end(), [](unsigned char c) { return c <= ' ' || c > '~'; })) id.clear();
    if (PelXml::getNodeText(PelXml::getChildElement(header, "MessageID")) != "uuid:fuzz-uuid") __builtin_trap();
    if (PelXml::getNodeText(PelXml::getChildElement(header, "RelatesTo")) != "uuid:" + id) __builtin_trap();
    return 0;
}
