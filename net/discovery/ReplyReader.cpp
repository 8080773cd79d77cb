/*
 * Parses a camera's reply and finds elements by paths of local names, since each camera may choose
 * its own namespace prefixes. The path functions all build on one level-by-level search: find
 * gives null for no match, first throws MissingElement. Returned pointers and references point
 * into the reader's document, so the reader must outlive them.
 */
#include "net/discovery/ReplyReader.h"

#include "core/foundation/PelXml.h"

namespace net::onvif {

namespace {
bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Gives the path as error text: Body, Fault becomes ./Body/Fault.
std::string describe(ReplyReader::Path path) {
    std::string text = ".";
    for (auto step : path) text.append("/").append(step);
    return text;
}
}  // namespace

// The blank test reads the body as a C string, so a body that starts with a NUL byte counts as
// blank too. Null means the XML did not parse.
std::unique_ptr<ReplyReader> ReplyReader::parse(const std::string& body) {
    // TinyXML refuses an empty document; a reply without any element is read as one.
    if (blank(body.c_str())) return std::unique_ptr<ReplyReader>(new ReplyReader(std::make_unique<TiXmlDocument>()));
    auto document = Pel::PelXml::newPointer_ParseXmlString(body);
    if (!document) return nullptr;
    return std::unique_ptr<ReplyReader>(new ReplyReader(std::move(document)));
}

const TiXmlElement& ReplyReader::root() const {
    const TiXmlElement* element = m_document->RootElement();
    if (!element) throw MissingElement("reply holds no element");
    return *element;
}

std::string_view ReplyReader::localName(std::string_view name) {
    auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Each step replaces the level with its matching children, kept in document order; a star matches
// any name. An empty path yields the starting element itself.
std::vector<const TiXmlElement*> ReplyReader::all(const TiXmlElement& from, Path path) {
    std::vector<const TiXmlElement*> level{&from};
    for (auto step : path) {
        std::vector<const TiXmlElement*> next;
        for (const TiXmlElement* parent : level) {
            for (const TiXmlElement* child = parent->FirstChildElement(); child; child = child->NextSiblingElement()) {
                if (step == "*" || localName(child->ValueStr()) == step) next.push_back(child);
            }
        }
        level = std::move(next);
    }
    return level;
}

const TiXmlElement* ReplyReader::find(const TiXmlElement& from, Path path) {
    // Depth first, so the first match is the first in document order.
    std::vector<const TiXmlElement*> found = all(from, path);
    return found.empty() ? nullptr : found.front();
}

const TiXmlElement& ReplyReader::first(const TiXmlElement& from, Path path) {
    const TiXmlElement* element = find(from, path);
    if (!element) throw MissingElement("missing " + describe(path));
    return *element;
}

// The path starts below the root, so Body is looked up among the envelope's children and the
// root's own name is not checked.
std::vector<const TiXmlElement*> ReplyReader::all(Path path) const {
    return all(root(), path);
}

const TiXmlElement* ReplyReader::find(Path path) const {
    return find(root(), path);
}

const TiXmlElement& ReplyReader::first(Path path) const {
    return first(root(), path);
}

std::string ReplyReader::text(const TiXmlElement& element) {
    std::string text;
    // Stops at the first child element and skips comments: x, an element, then y gives x.
    for (const TiXmlNode* node = element.FirstChild(); node && !node->ToElement(); node = node->NextSibling()) {
        if (const TiXmlText* part = node->ToText()) text += part->ValueStr();
    }
    return text;
}

std::string ReplyReader::textAt(const TiXmlElement& from, Path path) {
    return text(first(from, path));
}

std::optional<std::string> ReplyReader::attribute(const TiXmlElement& element, std::string_view name) {
    for (const TiXmlAttribute* a = element.FirstAttribute(); a; a = a->Next()) {
        std::string_view full(a->Name());
        // Without this skip, a declaration like xmlns:Value would pass for an attribute named
        // Value.
        if (full == "xmlns" || full.rfind("xmlns:", 0) == 0) continue;
        if (localName(full) == name) return std::string(a->Value());
    }
    return std::nullopt;
}

}  // namespace net::onvif
