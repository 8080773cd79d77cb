/*
 * Builds one SOAP message as a TinyXML tree and turns it into text. The constructor lays down the
 * envelope with an empty header and an empty body; the add methods then append copies below one of
 * these two or declare namespaces on the root, and the header keeps the order of the calls. The
 * two writers only read the tree, so one envelope can be both sent and logged. indentText stands
 * apart: it lays out foreign text and touches no envelope.
 */
#include "net/discovery/SoapEnvelope.h"

#include <cstdio>

#include "core/foundation/PelXml.h"
#include "net/discovery/OnvifTables.h"
#include "net/discovery/WsSecurity.h"

namespace net::onvif {

namespace {
// The document holds no declaration node, so both writers put this text in front themselves.
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
}

// InsertEndChild stores a clone. The root therefore gets its attributes and both children before
// it enters the document; a later change to the local `root` would not show in the message.
SoapEnvelope::SoapEnvelope() {
    TiXmlElement root("soap-env:Envelope");
    root.SetAttribute("xmlns:soap-env", OnvifTables::kSoapEnvelope);
    root.SetAttribute("xmlns:soap-enc", OnvifTables::kSoapEncoding);
    root.InsertEndChild(TiXmlElement("soap-env:Header"));
    root.InsertEndChild(TiXmlElement("soap-env:Body"));
    m_document.InsertEndChild(root);
}

// The result is dereferenced unchecked, so `name` must be one of the two children the constructor
// made.
TiXmlElement& SoapEnvelope::child(const char* name) {
    return *envelope().FirstChildElement(name);
}

void SoapEnvelope::addBodyContent(const TiXmlElement& element) {
    child("soap-env:Body").InsertEndChild(element);
}

void SoapEnvelope::addHeaderContents(const std::vector<TiXmlElement>& elements) {
    TiXmlElement& header = child("soap-env:Header");
    for (const auto& element : elements) header.InsertEndChild(element);
}

bool SoapEnvelope::addStringHeaderContent(const std::string& xml, std::string* error) {
    auto root = Pel::PelXml::newPointer_getRootElementFormXmlString(xml);
    if (!root) {
        if (error) *error = "header content is not XML";
        return false;
    }
    child("soap-env:Header").InsertEndChild(*root);
    return true;
}

void SoapEnvelope::addRootNamespace(const std::string& prefix, const std::string& uri) {
    envelope().SetAttribute("xmlns:" + prefix, uri);
}

void SoapEnvelope::addRootNamespaces(const std::map<std::string, std::string>& table) {
    for (const auto& [prefix, uri] : table) addRootNamespace(prefix, uri);
}

void SoapEnvelope::addWSSecurity(const std::string& login, const std::string& password) {
    child("soap-env:Header").InsertEndChild(WsSecurity::make(login, password).toXml());
}

std::string SoapEnvelope::string() const {
    return kDeclaration + Pel::PelXml::getStreamXmlString(m_document.RootElement());
}

std::string SoapEnvelope::stringIndent() const {
    return kDeclaration + std::string("\n") + Pel::PelXml::getFormatXmlString(m_document.RootElement());
}

std::string SoapEnvelope::indentText(const std::string& xml) {
    // TinyXML parses nested elements by recursion, so the depth is bounded before Parse; a check
    // afterwards would come too late for the stack.
    if (Pel::xmlNestingBound(xml.c_str()) > Pel::kMaxXmlDepth) {
        std::fprintf(stderr, "XML nested too deep\n");
        return {};
    }
    // Zero bytes behind the text stop TinyXML's UTF-8 reader after a cut-off character.
    std::string padded(xml.c_str());
    padded.append(4, '\0');
    TiXmlDocument document;
    document.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (document.Error()) std::fprintf(stderr, "%s\n", document.ErrorDesc());
    return Pel::PelXml::getFormatXmlString(&document);
}

}  // namespace net::onvif
