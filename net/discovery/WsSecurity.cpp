#include "net/discovery/WsSecurity.h"

#include <openssl/sha.h>

#include <ctime>

#include "core/foundation/Base64.h"
#include "core/foundation/OpenSslHandles.h"
#include "core/foundation/SecureRandom.h"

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
    return WsSecurity{login, generateToken(nonce, created, password), nonce, created};
}

std::string WsSecurity::generateToken(const std::string& nonce, const std::string& created,
                                      const std::string& password) {
    std::string material = base64Decode(nonce) + created + password;
    unsigned char hash[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(material.data()), material.size(), hash);
    return base64Encode(std::string(reinterpret_cast<const char*>(hash), sizeof hash));
}

std::string WsSecurity::newNonce() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string nonce(32, ' ');
    for (char& c : nonce) c = kAlphabet[SecureRandom::below(36)];
    return nonce;
}

std::string WsSecurity::rfc3339(std::chrono::system_clock::time_point time) {
    auto since = time.time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::string result(text);
    if (nanos > 0) {
        char fraction[32];
        std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
        std::string digits(fraction);
        while (digits.back() == '0') digits.pop_back();
        result += digits;
    }
    return result + "Z";
}

TiXmlElement WsSecurity::toXml() const {
    TiXmlElement security("Security");
    security.SetAttribute("xmlns", kSecext);
    TiXmlElement token("UsernameToken");
    token.InsertEndChild(textElement("Username", username));
    TiXmlElement password = textElement("Password", digest);
    password.SetAttribute("Type", kPasswordDigest);
    token.InsertEndChild(password);
    TiXmlElement nonceElement = textElement("Nonce", nonce);
    nonceElement.SetAttribute("EncodingType", kBase64Binary);
    token.InsertEndChild(nonceElement);
    TiXmlElement createdElement = textElement("Created", created);
    createdElement.SetAttribute("xmlns", kUtility);
    token.InsertEndChild(createdElement);
    security.InsertEndChild(token);
    return security;
}

}  // namespace net::onvif
