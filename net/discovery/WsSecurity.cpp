/*
 * Builds the login header of a SOAP request in two steps: a token made from login and password,
 * then its XML. The short make draws a nonce and a time and passes them to the long one, which
 * computes the digest over them and keeps all the strings together. toXml writes out the stored
 * strings, so the nonce and time sent are the very ones the digest covers.
 */
#include "net/discovery/WsSecurity.h"

#include "core/foundation/SecureRandom.h"
#include "core/security/PasswordDigest.h"

namespace net::onvif {

namespace {
constexpr const char* kSecext =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kUtility =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* kPasswordDigest =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
constexpr const char* kBase64Binary =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";

TiXmlElement textElement(const char* name, const std::string& text) {
    TiXmlElement element(name);
    element.InsertEndChild(TiXmlText(text));
    return element;
}
}  // namespace

WsSecurity WsSecurity::make(const std::string& login, const std::string& password) {
    return make(login, password, newNonce(), rfc3339(std::chrono::system_clock::now()));
}

WsSecurity WsSecurity::make(const std::string& login, const std::string& password, const std::string& nonce,
                            const std::string& created) {
    // Filled by field order: username, digest, nonce, created. All are strings, so a swap would
    // still compile.
    return WsSecurity{login, generateToken(nonce, created, password), nonce, created};
}

std::string WsSecurity::generateToken(const std::string& nonce, const std::string& created,
                                      const std::string& password) {
    return PasswordDigest::compute(nonce, created, password);
}

std::string WsSecurity::newNonce() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string nonce(32, ' ');
    // 36 is 26 letters plus 10 digits; sizeof kAlphabet is 37, as it counts the terminating zero.
    for (char& c : nonce) c = kAlphabet[SecureRandom::below(36)];
    return nonce;
}

std::string WsSecurity::rfc3339(std::chrono::system_clock::time_point time) {
    return PasswordDigest::rfc3339(time);
}

TiXmlElement WsSecurity::toXml() const {
    TiXmlElement security("Security");
    security.SetAttribute("xmlns", kSecext);
    TiXmlElement token("UsernameToken");
    token.InsertEndChild(textElement("Username", username));
    TiXmlElement password = textElement("Password", digest);
    // InsertEndChild stores a copy, so an element needs its attributes and children before it is
    // inserted.
    password.SetAttribute("Type", kPasswordDigest);
    token.InsertEndChild(password);
    TiXmlElement nonceElement = textElement("Nonce", nonce);
    nonceElement.SetAttribute("EncodingType", kBase64Binary);
    token.InsertEndChild(nonceElement);
    TiXmlElement createdElement = textElement("Created", created);
    // Replaces, for this element alone, the default namespace inherited from Security.
    createdElement.SetAttribute("xmlns", kUtility);
    token.InsertEndChild(createdElement);
    security.InsertEndChild(token);
    return security;
}

}  // namespace net::onvif
