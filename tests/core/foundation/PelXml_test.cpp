/*
 * Checks helpers built on TinyXML: parsing text into owned documents, finding elements by local
 * name, editing text and attributes, copying subtrees, printing and dumping. Most tests parse a
 * short text, act on the tree, and compare the printed form or the nodes found. Both parsing
 * functions give null for malformed or too deeply nested text, and the lookup and editing helpers
 * accept null nodes, so calls can be chained. The last group compares xmlNestingBound, which
 * estimates depth from the raw text, with the depth of the tree TinyXML really builds.
 */
#include "core/foundation/PelXml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pel::PelXml;

// A SOAP request as a device server receives it: prefixed tags, a comment and text
// between elements, and two children of the same local name.
const char* kSoapRequest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\">"
    "<s:Header/>"
    "<s:Body>"
    "<!-- profiles -->loose text"
    "<trt:GetProfile><trt:ProfileToken>first</trt:ProfileToken></trt:GetProfile>"
    "<GetProfile><ProfileToken>second</ProfileToken></GetProfile>"
    "</s:Body>"
    "</s:Envelope>";

// A failed parse is reported but the null is still returned, because the ASSERT macros can't be
// used in a function that returns a value.
std::unique_ptr<TiXmlDocument> parse(const std::string& text) {
    auto doc = PelXml::newPointer_ParseXmlString(text);
    EXPECT_NE(doc, nullptr) << text;
    return doc;
}

// What TinyXML itself builds from the text, errors or not.
std::size_t tinyXmlDepth(const std::string& text) {
    // Going through c_str() cuts the text at its first zero byte. The four extra zeros matter when
    // the text ends in a UTF-8 lead byte: TinyXML may step four bytes on from it, and that step
    // then lands on the last added zero, inside the buffer.
    std::string padded(text.c_str());
    padded.append(4, '\0');
    TiXmlDocument doc;
    doc.Parse(padded.c_str());
    return Pel::xmlTreeDepth(&doc);
}

// For example, nested(2) is "<e><e></e></e>", whose tree is two elements deep.
std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e>";
    for (int i = 0; i < depth; ++i) text += "</e>";
    return text;
}

// The width is two characters per level up to 40: depth 19 gives 36 + 2 and depth 20 gives 38 + 2,
// after which it stays the same. UINT32_MAX checks that the limit holds where doubling the depth
// in 32 bits would wrap. getIndentAlt has the same width but holds spaces alone.
TEST(PelXmlIndent, LengthsAndCharacters) {
    struct Case {
        uint32_t depth;
        std::string indent;
    } cases[] = {
        {0, ""},
        {1, "+ "},
        {2, "  + "},
        {19, std::string(36, ' ') + "+ "},
        {20, std::string(38, ' ') + "+ "},
        {21, std::string(38, ' ') + "+ "},
        {UINT32_MAX, std::string(38, ' ') + "+ "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Pel::getIndent(c.depth), c.indent) << c.depth;
        EXPECT_EQ(Pel::getIndentAlt(c.depth), std::string(c.indent.size(), ' ')) << c.depth;
    }
}

// A name that ends in its colon has an empty local part, while a name without a colon comes back
// whole.
TEST(PelXmlNames, PrefixIsCutAtTheLastColon) {
    std::pair<std::string, std::string> cases[] = {
        {"s:Envelope", "Envelope"}, {"a:b:Token", "Token"}, {"tt:", ""}, {"Body", "Body"}, {"", ""},
    };
    for (const auto& [name, local] : cases) EXPECT_EQ(PelXml::getValueWithoutXmlns(name), local) << name;
}

class PelXmlSoap : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test gets its own freshly
    // parsed tree.
    std::unique_ptr<TiXmlDocument> doc = parse(kSoapRequest);
};

TEST_F(PelXmlSoap, LocalNamesMatchThroughAnyPrefix) {
    // Each name goes down one level, and a prefix in the document is ignored. Both GetProfile
    // elements fit, one prefixed and one plain, and the prefixed one wins because it comes first.
    TiXmlElement* token = PelXml::getChildElement(doc.get(), "Envelope", "Body", "GetProfile", "ProfileToken");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->ValueStr(), "trt:ProfileToken");
    // Of two children with the same local name, the first in document order.
    EXPECT_EQ(PelXml::getNodeText(token), "first");
    EXPECT_EQ(PelXml::getChildElement(doc.get(), "Envelope", "Header")->ValueStr(), "s:Header");
}

// The prefix is cut from the document's names but not from the requested ones, so "s:Envelope" is
// compared with "Envelope" and fails.
TEST_F(PelXmlSoap, PrefixedRequestNamesNeverMatch) {
    EXPECT_EQ(PelXml::getChildElement(doc.get(), "s:Envelope"), nullptr);
    EXPECT_EQ(PelXml::getChildElement(doc.get(), "Envelope", "s:Body"), nullptr);
    EXPECT_EQ(PelXml::getChildElement(doc.get(), "Envelope", "Body", "trt:GetProfile"), nullptr);
}

// A search that fails at one level ends in null rather than resuming elsewhere: "Body" does exist,
// but not below "Missing".
TEST_F(PelXmlSoap, AMissingStepAtAnyLevelGivesNull) {
    EXPECT_EQ(PelXml::getChildElement(doc.get(), "Body"), nullptr);  // not a child of the document
    EXPECT_EQ(PelXml::getChildElement(doc.get(), "Missing", "Body"), nullptr);
    EXPECT_EQ(PelXml::getChildElement(doc.get(), "Envelope", "Missing", "GetProfile"), nullptr);
    EXPECT_EQ(PelXml::getChildElement(doc.get(), "Envelope", "Body", "GetProfile", "Missing"), nullptr);
    EXPECT_EQ(PelXml::getChildElement(nullptr, "Envelope"), nullptr);
    EXPECT_EQ(PelXml::getChildElement(nullptr, "Envelope", "Body"), nullptr);
}

TEST(PelXmlPath, EightNamesDeep) {
    auto doc = parse("<a:n1><n2><b:n3><n4><n5><c:n6><n7><n8>leaf</n8></n7></c:n6></n5></n4></b:n3></n2></a:n1>");
    TiXmlElement* leaf = PelXml::getChildElement(doc.get(), "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8");
    // getNodeText accepts null, so a failed lookup would show up here as a mismatch with an empty
    // text and not as a crash.
    EXPECT_EQ(PelXml::getNodeText(leaf), "leaf");
    EXPECT_EQ(PelXml::getChildElement(doc.get(), "n1", "n2", "n3", "n4", "n5", "n6", "n7", "x"), nullptr);
}

TEST(PelXmlText, OnlyAFirstTextChildCounts) {
    // An empty result has several causes: no children, a first child that isn't text, or a null
    // element. CDATA counts as text and keeps its markup characters, while entities in ordinary
    // text are decoded.
    std::pair<std::string, std::string> cases[] = {
        {"<a>hello</a>", "hello"},
        {"<a><b/>after</a>", ""},          // first child is an element
        {"<a><!--c-->after</a>", ""},      // first child is a comment
        {"<a/>", ""},
        {"<a><![CDATA[<raw & text>]]></a>", "<raw & text>"},
        {"<a>x &amp; &lt;y&gt;</a>", "x & <y>"},
    };
    for (const auto& [xml, text] : cases) {
        auto doc = parse(xml);
        EXPECT_EQ(PelXml::getNodeText(doc->FirstChildElement()), text) << xml;
    }
    EXPECT_EQ(PelXml::getNodeText(nullptr), "");
}

TEST(PelXmlText, SetTextLeavesExactlyOneTextChild) {
    // The element starts with text, two elements and a comment, so old children of each kind have
    // to go.
    auto doc = parse("<a>old<b/><c>deep</c><!--note--></a>");
    TiXmlElement* a = doc->FirstChildElement();
    PelXml::setNodeText(a, "new & <escaped>");
    ASSERT_NE(a->FirstChild(), nullptr);
    // The first child being the last one as well proves that there is exactly one.
    EXPECT_EQ(a->FirstChild(), a->LastChild());
    EXPECT_EQ(PelXml::getNodeText(a), "new & <escaped>");
    // The printer escapes what the text holds, so it reads back the same.
    std::string printed = PelXml::getStreamXmlString(doc.get());
    EXPECT_EQ(printed, "<a>new &amp; &lt;escaped&gt;</a>");
    // The temporary document owns the element and lives until this statement ends, so the text
    // must be read within it.
    EXPECT_EQ(PelXml::getNodeText(parse(printed)->FirstChildElement()), "new & <escaped>");
    PelXml::setNodeText(nullptr, "ignored");
}

TEST(PelXmlAttributes, ASetAttributeMovesLast) {
    auto doc = parse("<a x=\"1\" y=\"2\" z=\"3\"/>");
    TiXmlElement* a = doc->FirstChildElement();
    // Setting "x" gives it a new place at the end instead of changing it where it stood: x, y, z
    // becomes y, z, x. Code that depends on attribute order has to allow for this.
    PelXml::setElementAttribute(a, "x", "9");
    PelXml::setElementAttribute(a, "w", "\"quoted\" & <more>");
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const TiXmlAttribute* at = a->FirstAttribute(); at; at = at->Next()) attributes.emplace_back(at->Name(), at->Value());
    std::vector<std::pair<std::string, std::string>> expected = {
        {"y", "2"}, {"z", "3"}, {"x", "9"}, {"w", "\"quoted\" & <more>"}};
    EXPECT_EQ(attributes, expected);
    // TinyXML puts single quotes around a value that contains a double quote, and also escapes the
    // quotes inside it.
    EXPECT_EQ(PelXml::getStreamXmlString(doc.get()),
              "<a y=\"2\" z=\"3\" x=\"9\" w='&quot;quoted&quot; &amp; &lt;more&gt;' />");
    PelXml::setElementAttribute(nullptr, "x", "1");
}

TEST(PelXmlTree, LinkEndChildWithCloneCopies) {
    auto answer = parse("<r><first/></r>");
    auto part = parse("<part k=\"v\"><inner>t</inner></part>");
    TiXmlElement* child = part->FirstChildElement();
    // The whole subtree is copied, with attributes and nested elements, so each document goes on
    // owning its own nodes and neither can free the other's.
    PelXml::LinkEndChildWithClone(answer->FirstChildElement(), child);
    EXPECT_EQ(PelXml::getStreamXmlString(answer.get()), "<r><first /><part k=\"v\"><inner>t</inner></part></r>");
    // The original stays with its own document, unchanged by later edits of the copy.
    EXPECT_EQ(child->Parent(), part.get());
    PelXml::setNodeText(PelXml::getChildElement(answer.get(), "r", "part", "inner"), "changed");
    EXPECT_EQ(PelXml::getNodeText(child->FirstChildElement()), "t");

    // A null on either side is accepted and adds nothing.
    PelXml::LinkEndChildWithClone(nullptr, child);
    PelXml::LinkEndChildWithClone(answer->FirstChildElement(), nullptr);
    // Depth counts elements alone: r, part and inner make 3, without the document node or the text
    // inside.
    EXPECT_EQ(Pel::xmlTreeDepth(answer.get()), 3u);
}

class PelXmlMalformed : public ::testing::TestWithParam<std::pair<const char*, std::string>> {};

// The function that returns a copied root must refuse the same texts as the one that returns a
// document.
TEST_P(PelXmlMalformed, GivesNullFromBothParsers) {
    const std::string& text = GetParam().second;
    EXPECT_EQ(PelXml::newPointer_ParseXmlString(text), nullptr);
    EXPECT_EQ(PelXml::newPointer_getRootElementFormXmlString(text), nullptr);
}

// The explicit lengths keep the bytes behind a zero byte in the string. In "CutAtZeroByte" the end
// tag lies behind the zero, so what is read is an unclosed "<a>x". "TooDeep" is one level over the
// limit, while "FarTooDeep" has to be refused before a recursive parser runs out of stack.
INSTANTIATE_TEST_SUITE_P(
    Texts, PelXmlMalformed,
    ::testing::Values(std::pair<const char*, std::string>{"Empty", ""},
                      std::pair<const char*, std::string>{"NotXml", "just words"},
                      std::pair<const char*, std::string>{"Unclosed", "<a><b></b>"},
                      std::pair<const char*, std::string>{"Mismatched", "<a></b>"},
                      std::pair<const char*, std::string>{"DuplicateAttribute", "<a x=\"1\" x=\"2\"/>"},
                      std::pair<const char*, std::string>{"BadEntity", "<a>&#xZZ;</a>"},
                      std::pair<const char*, std::string>{"CutAtZeroByte", std::string("<a>x\0</a>", 9)},
                      // A cut-off UTF-8 character at the end: TinyXML would step past the
                      // terminator and parse the bytes that lie behind it.
                      std::pair<const char*, std::string>{
                          "CutUtf8AtZeroByte", std::string("<?xml version=\"1.0\"?><a>x\xF0\0<b/></a>", 34)},
                      std::pair<const char*, std::string>{"TooDeep", nested(Pel::kMaxXmlDepth + 1)},
                      std::pair<const char*, std::string>{"FarTooDeep", nested(200000)}),
    [](const auto& info) { return std::string(info.param.first); });

TEST(PelXmlParse, WellFormedTextGivesADocument) {
    auto doc = PelXml::newPointer_ParseXmlString(kSoapRequest);
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(doc->Error());
    // The limit itself is still allowed; together with the "TooDeep" case this fixes the boundary
    // at exactly kMaxXmlDepth.
    EXPECT_NE(PelXml::newPointer_ParseXmlString(nested(Pel::kMaxXmlDepth)), nullptr);
    // Only the text before a zero byte is read.
    EXPECT_NE(PelXml::newPointer_ParseXmlString(std::string("<a/>\0<b>", 8)), nullptr);
}

// The declaration and the comment in front are skipped, and the second top-level element is left
// out. The result is a detached copy: it has no parent, the returned pointer owns it, and it can
// be edited after the document it came from is gone.
TEST(PelXmlParse, CopiedRootOutlivesTheCall) {
    std::unique_ptr<TiXmlElement> root = PelXml::newPointer_getRootElementFormXmlString(
        "<?xml version=\"1.0\"?><!-- before --><t:Answer a=\"1\"><Value>v</Value></t:Answer><second/>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Parent(), nullptr);
    EXPECT_EQ(root->ValueStr(), "t:Answer");
    // A path starts below the node passed in. From a document it begins with the root's name, but
    // from the root itself it begins with a child.
    PelXml::setNodeText(PelXml::getChildElement(root.get(), "Value"), "filled");
    PelXml::setElementAttribute(root.get(), "b", "2");
    EXPECT_EQ(PelXml::getStreamXmlString(root.get()), "<t:Answer a=\"1\" b=\"2\"><Value>filled</Value></t:Answer>");

    // Text without any element has no root to copy, so the answer is null.
    EXPECT_EQ(PelXml::newPointer_getRootElementFormXmlString("<!-- only a comment -->"), nullptr);
}

TEST(PelXmlPrint, StreamAndLaidOutForms) {
    // The line breaks and spaces between these tags don't survive parsing, because TinyXML drops
    // text that is only white space. The layout in the second form is therefore made by the
    // printer, with one tab per level, and an element that holds just text stays on one line.
    auto doc = parse("<?xml version=\"1.0\" ?>\n<r>\n  <a x=\"1\">text</a>\n  <b><c/></b>\n</r>");
    EXPECT_EQ(PelXml::getStreamXmlString(doc.get()),
              "<?xml version=\"1.0\" ?><r><a x=\"1\">text</a><b><c /></b></r>");
    EXPECT_EQ(PelXml::getFormatXmlString(doc.get()),
              "<?xml version=\"1.0\" ?>\n"
              "<r>\n"
              "\t<a x=\"1\">text</a>\n"
              "\t<b>\n"
              "\t\t<c />\n"
              "\t</b>\n"
              "</r>\n");
    // A null node prints as an empty string in both forms.
    EXPECT_EQ(PelXml::getStreamXmlString(nullptr), "");
    EXPECT_EQ(PelXml::getFormatXmlString(nullptr), "");
}

TEST(PelXmlDump, PrintsTheTreeWithItsAttributes) {
    auto doc = parse("<r n=\"7\" f=\"2.5\" s=\"word\"><!--c--><e/>hi</r>");
    ::testing::internal::CaptureStdout();
    Pel::dump_to_stdout(doc.get(), 0);
    // The tree dump puts the root at depth 1 and its attributes one level deeper; depth 3 here
    // indents the same attributes further, so the two printings can be told apart in the output.
    int printed = Pel::dump_attribs_to_stdout(doc->FirstChildElement(), 3);
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    // An attribute dump begins with a line break. After an element's name that break ends the
    // line, and after the finished tree it makes the blank line before the last three entries. The
    // int and d parts appear just where the value reads as a number: 2.5 gives int=2 and d=2.5,
    // while "word" gives neither.
    EXPECT_EQ(out,
              "Document\n"
              "+ Element [r]\n"
              "  + n: value=[7] int=7 d=7.0\n"
              "  + f: value=[2.5] int=2 d=2.5\n"
              "  + s: value=[word]\n"
              "\n"
              "  + Comment: [c]\n"
              "  + Element [e]\n"  // an element without attributes: its line, then an empty one
              "\n"
              "  + Text: [hi]\n"
              "\n"
              "    + n: value=[7] int=7 d=7.0\n"
              "    + f: value=[2.5] int=2 d=2.5\n"
              "    + s: value=[word]\n");
    EXPECT_EQ(printed, 3);
    // With no element to read, the count of printed attributes is 0.
    EXPECT_EQ(Pel::dump_attribs_to_stdout(nullptr, 0), 0);
}

TEST(PelXmlDump, TestXmlEchoesAndDumps) {
    ::testing::internal::CaptureStdout();
    // testXml prints the text as given, then the tree. The second text never closes its tags, yet
    // the elements read before the error are still dumped.
    PelXml::testXml("<a/>");
    PelXml::testXml("<a><b>");  // what the failed parse left
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "<a/>\nDocument\n+ Element [a]\n\n"
              "<a><b>\nDocument\n+ Element [a]\n\n  + Element [b]\n\n");
}

// The nesting bound must never fall below what TinyXML builds, whatever hides an end tag
// from a simple reading; plain documents get their exact depth.
class PelXmlNestingBound : public ::testing::TestWithParam<std::pair<const char*, std::string>> {};

// Too high an estimate merely refuses a document, but one that is too low would let the recursive
// parser go deeper than the limit. That is why the test asks for at least the real depth and not
// for equality.
TEST_P(PelXmlNestingBound, NeverBelowTinyXml) {
    const std::string& text = GetParam().second;
    EXPECT_GE(Pel::xmlNestingBound(text.c_str()), tinyXmlDepth(text)) << text;
}

// Each text hides markup from a simple count of tags. In "CommentHidesEndTag" such a count goes 1,
// 0, 1, 2 and peaks at 2, but the first end tag sits in a comment and the tree is 3 deep. The
// declarations in the UTF-8 cases matter, because TinyXML reads single bytes until a declaration
// or byte order mark selects UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Markup, PelXmlNestingBound,
    ::testing::Values(
        std::pair<const char*, std::string>{"CdataHidesEndTags", "<a><a><![CDATA[</a></a>]]><a><a></a></a></a></a>"},
        std::pair<const char*, std::string>{"CommentHidesEndTag", "<a><!--</a>--><a><a></a></a></a>"},
        std::pair<const char*, std::string>{"QuotedValueHidesEndTag", "<a x=\"</a>\"><a y='/>'><a/></a></a>"},
        std::pair<const char*, std::string>{"Utf8LeadByteSwallowsEndTag",
                                            "<?xml version=\"1.0\"?><a><a>\xC3</a><a>\xE2x</a><a/></a></a>"},
        std::pair<const char*, std::string>{"Utf8LeadByteSwallowsQuote",
                                            "<?xml version=\"1.0\"?><a x=\"\xC3\"></a>\"><a><a/></a></a>"},
        std::pair<const char*, std::string>{"DeclarationQuoteHidesComment",
                                            "<a><?xml x\"y version=\"a><!--\"?><a><a></a></a>--></a>"},
        std::pair<const char*, std::string>{"UnquotedValues", "<a b=c/><a b=c>x<a/></a>"},
        std::pair<const char*, std::string>{"StrayEndTagAtTop", "</a><a><a></a></a>"},
        std::pair<const char*, std::string>{"DoctypeWithQuotes", "<!DOCTYPE a \"x>y\"><a><a/></a>"},
        std::pair<const char*, std::string>{"UnclosedStartTag", "<a><a x=\"1\""},
        std::pair<const char*, std::string>{"EndTagWithSpace", "<a><b></b ><b/></a >"},
        // A character reference runs to the first ';' and is read whole when the bytes
        // before it are digits back to a '#': "&#<#;" is one character.
        std::pair<const char*, std::string>{"ReferenceHidesElementStarts", "<a>&#<#;<a>&#<#;<a>&#<#;<a>"},
        std::pair<const char*, std::string>{"ReferenceHidesEndTags", "<a>&#</a>#;<a>&#</a>#;<a>&#</a>#;<a></a></a></a></a>"},
        std::pair<const char*, std::string>{"HexReferenceHidesEndTags", "<a>&#x</a>x;<a>&#x</a>x;<a></a></a></a>"},
        std::pair<const char*, std::string>{"ReferenceHidesQuote", "<a x=\"&#\"#;\"><a><a/></a></a>"},
        std::pair<const char*, std::string>{"ReferenceHidesCommentStart", "<a>&#<!--#;<a><a>--></a></a></a>"}),
    [](const auto& info) { return std::string(info.param.first); });

// Nesting hidden in character references is refused before TinyXML's recursive parser
// can overflow the stack on it.
TEST(PelXmlNestingBoundExact, DeepNestingBehindReferencesIsRefused) {
    std::string text = "<a>";
    // Nothing is ever closed, so together with the opening tag the elements nest 50001 deep.
    for (int i = 0; i < 50000; ++i) text += "&#<#;<a>";
    EXPECT_GT(Pel::xmlNestingBound(text.c_str()), Pel::kMaxXmlDepth);
    EXPECT_EQ(PelXml::newPointer_ParseXmlString(text), nullptr);
    EXPECT_EQ(PelXml::newPointer_getRootElementFormXmlString(text), nullptr);
}

TEST(PelXmlNestingBoundExact, PlainDocumentsGetTheirDepth) {
    // The four levels are Envelope, Body, GetProfile and ProfileToken; comments and loose text add
    // none.
    EXPECT_EQ(Pel::xmlNestingBound(kSoapRequest), 4u);
    EXPECT_EQ(Pel::xmlNestingBound(nested(300).c_str()), 300u);
    EXPECT_EQ(Pel::xmlNestingBound(nullptr), 0u);
    // Plain character references and markup-free doctypes keep the exact count.
    EXPECT_EQ(Pel::xmlNestingBound("<!DOCTYPE a><a>&#65;&#x42;&#;&amp;&<b x=\"&#67;\">&#x;</b></a>"), 2u);
    // A large flat answer with a declaration stays well under the limit.
    std::string flat = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><list>";
    // 5000 siblings add width but no depth, so the answer stays 2: list and item. Each text ends
    // in a two-byte character right before the end tag, which catches a reader that steps too far
    // and swallows the tag, since the bound would then grow with every item.
    for (int i = 0; i < 5000; ++i) flat += "<item id=\"" + std::to_string(i) + "\">\xC3\xA9t\xC3\xA9</item>";
    flat += "</list>";
    EXPECT_EQ(Pel::xmlNestingBound(flat.c_str()), 2u);
    EXPECT_NE(PelXml::newPointer_ParseXmlString(flat), nullptr);
}

}  // namespace
