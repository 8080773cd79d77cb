#pragma once

#include <tinyxml.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace net::onvif {

// Thrown when a reply lacks an element (or attribute) that a step needs; each camera task
// catches it at its top and turns it into its caught-failure code.
struct MissingElement : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A camera's reply read as XML. Names match by local name, whatever prefix the camera
// uses; paths start below the root element (the SOAP Envelope). A body without any element
// reads as a document without a root, on which every lookup throws MissingElement.
class ReplyReader {
public:
    using Path = std::initializer_list<std::string_view>;

    // The reader of `body`; null when the body is not XML (or nests too deep).
    static std::unique_ptr<ReplyReader> parse(const std::string& body);

    bool hasRoot() const { return m_document->RootElement() != nullptr; }
    const TiXmlElement& root() const;

    // Every element along `path` below the root, in document order.
    std::vector<const TiXmlElement*> all(Path path) const;
    // The first of them, or null; throws only when there is no root at all.
    const TiXmlElement* find(Path path) const;
    // The first of them; throws when there is none.
    const TiXmlElement& first(Path path) const;

    // The same below a given element.
    static std::vector<const TiXmlElement*> all(const TiXmlElement& from, Path path);
    static const TiXmlElement* find(const TiXmlElement& from, Path path);
    static const TiXmlElement& first(const TiXmlElement& from, Path path);

    // The character data before the element's first child element.
    static std::string text(const TiXmlElement& element);
    // The text of the first match of `path` below `from`; throws when there is none.
    static std::string textAt(const TiXmlElement& from, Path path);
    // An attribute by local name; none when absent.
    static std::optional<std::string> attribute(const TiXmlElement& element, std::string_view name);
    static std::string_view localName(std::string_view name);

private:
    explicit ReplyReader(std::unique_ptr<TiXmlDocument> document) : m_document(std::move(document)) {}
    std::unique_ptr<TiXmlDocument> m_document;
};

}  // namespace net::onvif
