#include "core/foundation/PelXml.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace Pel {

namespace {

// ---- Nesting bound ----
// The scan follows TinyXML's own reading rules closely enough that, while it is sure of
// them, its open-element stack holds every element TinyXML is inside of. Where the markup
// could be read two ways it stops trusting end tags and counts every possible element
// start from there on, which no reading can exceed. Whatever TinyXML stops at (any
// error) only ends its nesting earlier.
// Two things in TinyXML's text reader can carry it over a '<' or a quote that a plain
// reading takes for markup: a UTF-8 lead byte, which takes the next bytes along, and a
// character reference "&#...;", which runs to the first ';' and is accepted whenever the
// bytes just before that ';' are digits back to a '#' (or hex digits back to an 'x'), so
// "&#<#;" reads as one character. Text and quoted values holding either are unsure. And
// no markup the scan skips (unknown markup up to its '>') may hide a possible element
// start: one inside makes the rest unsure too.

bool isXmlSpace(unsigned char c) { return std::isspace(c) != 0; }
bool isNameStart(unsigned char c) { return c >= 127 || std::isalpha(c) || c == '_'; }
bool isNameChar(unsigned char c) {
    return isNameStart(c) || std::isdigit(c) || c == '-' || c == '.' || c == ':';
}

// Bytes a UTF-8 reader takes for a character starting with `c` (the longest TinyXML
// might take).
int utf8Length(unsigned char c) {
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

// Whether a multi-byte character starting before `at` could take `at` in with it, so that
// TinyXML reads the byte there as text rather than as markup.
bool mayBeSwallowed(const char* start, const char* at) {
    for (int d = 1; d <= 3 && at - d >= start; ++d)
        if (utf8Length(static_cast<unsigned char>(at[-d])) > d) return true;
    return false;
}

bool startsWith(const char* p, std::string_view prefix) {
    return std::strncmp(p, prefix.data(), prefix.size()) == 0;
}

bool startsWithNoCase(const char* p, std::string_view prefix) {
    return strncasecmp(p, prefix.data(), prefix.size()) == 0;
}

const char* readName(const char* p) {
    if (!isNameStart(static_cast<unsigned char>(*p))) return p;
    while (*p && isNameChar(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// Whether a character reference in [from, to) may read further than its plain form
// "&#digits;" or "&#xhex;", and so swallow markup.
bool mayReachPast(const char* from, const char* to) {
    for (const char* p = from; (p = static_cast<const char*>(std::memchr(p, '&', to - p))); ++p) {
        if (p[1] != '#' || !p[2]) continue;
        const bool hex = p[2] == 'x';
        const char* q = p + (hex ? 3 : 2);
        while (hex ? std::isxdigit(static_cast<unsigned char>(*q)) : std::isdigit(static_cast<unsigned char>(*q))) ++q;
        if (*q != ';' || q >= to) return true;
    }
    return false;
}

// Whether [from, to) holds a '<' that could start an element.
bool hasElementStart(const char* from, const char* to) {
    for (const char* p = from; (p = static_cast<const char*>(std::memchr(p, '<', to - p))); ++p)
        if (isNameStart(static_cast<unsigned char>(p[1]))) return true;
    return false;
}

std::size_t countElementStarts(const char* p) {
    std::size_t n = 0;
    for (; (p = std::strchr(p, '<')); ++p) n += isNameStart(static_cast<unsigned char>(p[1]));
    return n;
}

// The end of an "<?xml" declaration when it is plain enough that TinyXML surely ends it
// at the first '>': names and quoted values of name characters only. Null otherwise.
const char* plainDeclarationEnd(const char* p) {
    p += 5;
    while (true) {
        const char* start = p;
        while (isXmlSpace(static_cast<unsigned char>(*p))) ++p;
        if (startsWith(p, "?>")) return p + 1;
        if (p == start) return nullptr;
        const char* nameEnd = readName(p);
        if (nameEnd == p || *nameEnd != '=') return nullptr;
        char quote = nameEnd[1];
        if (quote != '"' && quote != '\'') return nullptr;
        p = nameEnd + 2;
        while (isNameChar(static_cast<unsigned char>(*p)) && static_cast<unsigned char>(*p) < 0x80) ++p;
        if (*p != quote) return nullptr;
        ++p;
    }
}

// The '>' that ends a start tag whose name ends at `p`, skipping quoted values; null when
// the tag never ends. Sets `unsure` when a value's closing quote might be read as text.
const char* startTagEnd(const char* text, const char* p, bool& unsure) {
    while (*p && *p != '>') {
        if (*p == '"' || *p == '\'') {
            const char* close = std::strchr(p + 1, *p);
            if (!close) return nullptr;
            if (mayBeSwallowed(text, close) || mayReachPast(p + 1, close)) unsure = true;
            p = close;
        }
        ++p;
    }
    return *p ? p : nullptr;
}

}  // namespace

std::size_t xmlNestingBound(const char* text) {
    if (!text) return 0;
    std::vector<std::string_view> open;
    std::size_t deepest = 0;
    const char* p = text;
    const char* textStart = text;  // where the text before the next markup starts
    auto unsureFrom = [&](const char* at) { return std::max(deepest, open.size() + countElementStarts(at)); };

    while ((p = std::strchr(p, '<'))) {
        if (mayBeSwallowed(text, p) || mayReachPast(textStart, p)) return unsureFrom(textStart);
        if (startsWithNoCase(p, "<?xml")) {
            const char* end = plainDeclarationEnd(p);
            if (!end) return unsureFrom(p);
            p = end + 1;
        } else if (startsWith(p, "<!--") || startsWith(p, "<![CDATA[")) {
            // TinyXML reads both byte by byte up to their first end mark.
            bool comment = p[2] == '-';
            const char* end = std::strstr(p + (comment ? 4 : 9), comment ? "-->" : "]]>");
            if (!end) break;
            p = end + 3;
        } else if (p[1] == '/' && !open.empty()) {
            const char* nameEnd = readName(p + 2);
            const char* q = nameEnd;
            while (isXmlSpace(static_cast<unsigned char>(*q))) ++q;
            if (*q != '>' || open.back() != std::string_view(p + 2, nameEnd - (p + 2)))
                return unsureFrom(p);
            open.pop_back();
            p = q + 1;
        } else if (isNameStart(static_cast<unsigned char>(p[1]))) {
            const char* nameEnd = readName(p + 1);
            bool unsure = false;
            const char* end = startTagEnd(text, nameEnd, unsure);
            if (unsure) return unsureFrom(p);
            if (!end) return std::max(deepest, open.size() + 1);
            if (end[-1] == '/') {
                deepest = std::max(deepest, open.size() + 1);
            } else {
                open.emplace_back(p + 1, nameEnd - (p + 1));
                deepest = std::max(deepest, open.size());
            }
            p = end + 1;
        } else {
            // Markup TinyXML keeps as unknown (DTD, processing instruction, stray "</"):
            // it ends at the first '>'.
            const char* end = std::strchr(p, '>');
            if (!end) break;
            if (hasElementStart(p + 1, end)) return unsureFrom(p);
            p = end + 1;
        }
        textStart = p;
    }
    return deepest;
}

std::size_t xmlTreeDepth(const TiXmlNode* root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const TiXmlNode*, std::size_t>> todo;
    if (root) todo.emplace_back(root, 0);
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        if (node->ToElement()) deepest = std::max(deepest, ++depth);
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) todo.emplace_back(c, depth);
    }
    return deepest;
}

namespace {

// Parses into `doc`; false on a parse error or a document nested too deep (which leaves
// the document empty).
bool parseInto(TiXmlDocument& doc, const std::string& text) {
    if (xmlNestingBound(text.c_str()) > kMaxXmlDepth) return false;
    // TinyXML's UTF-8 reader can step over the terminator after a cut-off multi-byte
    // character; the zero bytes behind it stop it there instead of in foreign memory.
    std::string padded(text.c_str());
    padded.append(4, '\0');
    doc.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return !doc.Error();
}

std::string printNode(const TiXmlNode* node, TiXmlPrinter& printer) {
    if (!node) return {};
    node->Accept(&printer);
    return printer.Str();
}

// Indents end with their last characters kept, so shorter ones are suffixes.
std::string indentSuffix(std::string_view full, uint32_t depth) {
    std::size_t length = std::min<std::size_t>(depth, full.size() / 2) * 2;
    return std::string(full.substr(full.size() - length));
}

constexpr std::string_view kIndent = "                                      + ";
constexpr std::string_view kIndentAlt = "                                        ";
static_assert(kIndent.size() == 40 && kIndentAlt.size() == 40);

}  // namespace

std::string getIndent(uint32_t depth) { return indentSuffix(kIndent, depth); }

std::string getIndentAlt(uint32_t depth) { return indentSuffix(kIndentAlt, depth); }

int dump_attribs_to_stdout(const TiXmlElement* element, uint32_t depth) {
    if (!element) return 0;
    std::printf("\n");
    std::string indent = getIndent(depth);
    int count = 0;
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next(), ++count) {
        std::printf("%s%s: value=[%s]", indent.c_str(), a->Name(), a->Value());
        int number = 0;
        double real = 0;
        if (a->QueryIntValue(&number) == TIXML_SUCCESS) std::printf(" int=%d", number);
        if (a->QueryDoubleValue(&real) == TIXML_SUCCESS) std::printf(" d=%1.1f", real);
        std::printf("\n");
    }
    return count;
}

void dump_to_stdout(const TiXmlNode* node, uint32_t depth) {
    if (!node) return;
    std::printf("%s", getIndent(depth).c_str());
    switch (node->Type()) {
        case TiXmlNode::TINYXML_DOCUMENT: std::printf("Document"); break;
        case TiXmlNode::TINYXML_ELEMENT:
            std::printf("Element [%s]", node->Value());
            dump_attribs_to_stdout(node->ToElement(), depth + 1);
            break;
        case TiXmlNode::TINYXML_COMMENT: std::printf("Comment: [%s]", node->Value()); break;
        case TiXmlNode::TINYXML_UNKNOWN: std::printf("Unknown"); break;
        case TiXmlNode::TINYXML_TEXT: std::printf("Text: [%s]", node->ToText()->Value()); break;
        case TiXmlNode::TINYXML_DECLARATION: std::printf("Declaration"); break;
        default: break;
    }
    std::printf("\n");
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
        dump_to_stdout(child, depth + 1);
}

void PelXml::testXml(const std::string& text) {
    std::printf("%s\n", text.c_str());
    TiXmlDocument doc;
    parseInto(doc, text);
    dump_to_stdout(&doc, 0);
}

std::string PelXml::getValueWithoutXmlns(const std::string& name) {
    std::size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

TiXmlElement* PelXml::getChildElement(TiXmlNode* node, const std::string& name) {
    if (!node) return nullptr;
    for (TiXmlElement* e = node->FirstChildElement(); e; e = e->NextSiblingElement())
        if (getValueWithoutXmlns(e->ValueStr()) == name) return e;
    return nullptr;
}

std::string PelXml::getNodeText(const TiXmlNode* node) {
    if (!node) return {};
    const TiXmlNode* first = node->FirstChild();
    return first && first->ToText() ? first->ValueStr() : std::string();
}

void PelXml::setNodeText(TiXmlNode* node, const std::string& text) {
    if (!node) return;
    node->Clear();
    node->InsertEndChild(TiXmlText(text));
}

void PelXml::setElementAttribute(TiXmlElement* element, const std::string& name,
                                 const std::string& value) {
    if (!element) return;
    element->RemoveAttribute(name);
    element->SetAttribute(name, value);
}

void PelXml::LinkEndChildWithClone(TiXmlNode* parent, const TiXmlNode* child) {
    if (parent && child) parent->InsertEndChild(*child);
}

std::unique_ptr<TiXmlDocument> PelXml::newPointer_ParseXmlString(const std::string& text) {
    auto doc = std::make_unique<TiXmlDocument>();
    if (!parseInto(*doc, text)) return nullptr;
    return doc;
}

std::unique_ptr<TiXmlElement> PelXml::newPointer_getRootElementFormXmlString(
    const std::string& text) {
    TiXmlDocument doc;
    if (!parseInto(doc, text)) return nullptr;
    const TiXmlElement* root = doc.FirstChildElement();
    if (!root) return nullptr;
    return std::unique_ptr<TiXmlElement>(root->Clone()->ToElement());
}

std::string PelXml::getStreamXmlString(const TiXmlNode* document) {
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    return printNode(document, printer);
}

std::string PelXml::getFormatXmlString(const TiXmlNode* document) {
    TiXmlPrinter printer;
    printer.SetIndent("\t");
    return printNode(document, printer);
}

}  // namespace Pel
