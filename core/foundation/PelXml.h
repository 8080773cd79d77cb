#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Pel {

// Documents nested deeper than this are refused before TinyXML parses them: its parser,
// copier, printer and destructor all recurse once per level, so a deep document from a
// peer would overflow the stack.
inline constexpr std::size_t kMaxXmlDepth = 256;

// An upper bound of the element nesting TinyXML builds from `text` (read up to its first
// zero byte, as TinyXML does). Never below the depth TinyXML reaches, even for malformed
// text; above it where the markup is ambiguous. Null gives 0.
std::size_t xmlNestingBound(const char* text);

// The element nesting of a tree: 0 for null or a tree without elements. Counted without
// recursion, so any depth is safe.
std::size_t xmlTreeDepth(const TiXmlNode* root);

// Indent of the debug dump: the last min(2 * depth, 40) characters of 38 spaces and "+ ".
std::string getIndent(uint32_t depth);
// The same length of spaces only.
std::string getIndentAlt(uint32_t depth);

// Prints the element's attributes to standard output, one line each, after a line
// break; the number printed, 0 for a null element.
int dump_attribs_to_stdout(const TiXmlElement* element, uint32_t depth);
// Prints the node and everything below it to standard output; nothing for null.
void dump_to_stdout(const TiXmlNode* node, uint32_t depth);

// Finding, reading, changing, parsing and printing TinyXML trees. Static functions with
// no state; every node argument may be null (giving null, an empty text or no effect).
// Trees are not locked: the caller owns the tree it works on.
class PelXml {
public:
    // Prints the text, then the dump of the document it parses to (or what is left of it
    // after a failed parse).
    static void testXml(const std::string& text);

    // The part of a tag name after its last colon; the whole name without one.
    static std::string getValueWithoutXmlns(const std::string& name);

    // The first child element of `node` whose tag name, without namespace prefix, equals
    // `name` exactly. A name holding a prefix itself never matches. Null when none.
    static TiXmlElement* getChildElement(TiXmlNode* node, const std::string& name);

    // The same along a path of up to eight local names downwards from `node`; null when
    // any step finds nothing.
    template <typename... Rest>
        requires(sizeof...(Rest) >= 1 && sizeof...(Rest) <= 7)
    static TiXmlElement* getChildElement(TiXmlNode* node, const std::string& first,
                                         const Rest&... rest) {
        return getChildElement(getChildElement(node, first), rest...);
    }

    // The text of the node's first child when that child is a text node; otherwise empty.
    static std::string getNodeText(const TiXmlNode* node);

    // Replaces all children of the node with one text node holding `text`.
    static void setNodeText(TiXmlNode* node, const std::string& text);

    // Sets the attribute, which always ends up last among the element's attributes.
    static void setElementAttribute(TiXmlElement* element, const std::string& name,
                                    const std::string& value);

    // Appends a deep copy of `child` to `parent`; the child stays with the caller.
    static void LinkEndChildWithClone(TiXmlNode* parent, const TiXmlNode* child);

    // The parsed document, or null when the text is malformed or nested deeper than
    // kMaxXmlDepth.
    static std::unique_ptr<TiXmlDocument> newPointer_ParseXmlString(const std::string& text);

    // A parentless copy of the document's root element, or null when the text does not
    // parse (as above) or holds no element.
    static std::unique_ptr<TiXmlElement> newPointer_getRootElementFormXmlString(
        const std::string& text);

    // The document (or any node) printed on one line, without indentation or line
    // breaks; empty for null.
    static std::string getStreamXmlString(const TiXmlNode* document);

    // The document (or any node) laid out with one tab per nesting level and a line feed
    // after each line; empty for null.
    static std::string getFormatXmlString(const TiXmlNode* document);
};

}  // namespace Pel
