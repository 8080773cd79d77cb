#pragma once

#include <tinyxml.h>

#include <map>
#include <string>
#include <vector>

namespace net::onvif {

// One SOAP 1.2 envelope: soap-env:Envelope declaring soap-env and soap-enc, holding
// soap-env:Header and soap-env:Body. Texts and attribute values go through TinyXML's
// writer, so any login, password or token is escaped. One envelope per call; not shared.
class SoapEnvelope {
public:
    // The empty envelope.
    SoapEnvelope();

    // Appends a copy of `element` as the last child of the body.
    void addBodyContent(const TiXmlElement& element);
    // Appends copies of the elements, in order, as the last children of the header.
    void addHeaderContents(const std::vector<TiXmlElement>& elements);
    // Reads `xml` and appends its root element to the header. When it is not XML the
    // envelope is unchanged and the result is false with the reader's error in *error.
    bool addStringHeaderContent(const std::string& xml, std::string* error);
    // Declares xmlns:<prefix>=uri on the Envelope.
    void addRootNamespace(const std::string& prefix, const std::string& uri);
    void addRootNamespaces(const std::map<std::string, std::string>& table);
    // Appends the WS-Security UsernameToken header with a fresh nonce and creation time.
    void addWSSecurity(const std::string& login, const std::string& password);

    // The compact text: the XML declaration, then the envelope without added blanks.
    std::string string() const;
    // The envelope laid out with one tab per level, for log lines.
    std::string stringIndent() const;

    // `xml` laid out with one tab per level. When it is not XML the reader's error goes to
    // standard error and what was read before it is laid out.
    static std::string indentText(const std::string& xml);

    TiXmlElement& envelope() { return *m_document.RootElement(); }

private:
    TiXmlElement& child(const char* name);
    TiXmlDocument m_document;
};

}  // namespace net::onvif
