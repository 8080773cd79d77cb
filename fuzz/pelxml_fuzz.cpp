// Parses arbitrary text the way the device server parses a request, then queries,
// edits and prints what it got. Also holds the nesting bound to its promise: never
// below the depth TinyXML itself builds from the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/foundation/PelXml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);

    // Inputs this short cannot nest deep enough to hurt, so TinyXML may read them unguarded.
    if (size <= 8192) {
        std::string padded(text.c_str());
        padded.append(4, '\0');
        TiXmlDocument raw;
        raw.Parse(padded.c_str());
        if (Pel::xmlTreeDepth(&raw) > Pel::xmlNestingBound(text.c_str())) std::abort();
    }

    using Pel::PelXml;
    std::unique_ptr<TiXmlDocument> doc = PelXml::newPointer_ParseXmlString(text);
    std::unique_ptr<TiXmlElement> root = PelXml::newPointer_getRootElementFormXmlString(text);
    if (!doc) return 0;
    if (!root != !doc->FirstChildElement()) std::abort();  // both read the same text

    TiXmlElement* body = PelXml::getChildElement(doc.get(), "Envelope", "Body");
    TiXmlElement* first = doc->FirstChildElement();
    std::string name = first ? PelXml::getValueWithoutXmlns(first->ValueStr()) : "";
    TiXmlElement* again = PelXml::getChildElement(doc.get(), name);
    if (first && again != first) std::abort();
    (void)PelXml::getNodeText(body);
    (void)PelXml::getNodeText(first);

    PelXml::LinkEndChildWithClone(root.get(), body ? body : first);
    PelXml::setElementAttribute(root.get(), "fuzz", text.substr(0, 16));
    PelXml::setNodeText(body, "answer");
    std::string stream = PelXml::getStreamXmlString(doc.get());
    (void)PelXml::getFormatXmlString(root.get());
    (void)PelXml::newPointer_ParseXmlString(stream);
    return 0;
}
