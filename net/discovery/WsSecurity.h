#pragma once

#include <tinyxml.h>

#include <chrono>
#include <string>

namespace net::onvif {

// The WS-Security UsernameToken header with a PasswordDigest (UsernameToken Profile 1.0):
// digest = Base64(SHA-1(Base64-decoded nonce + created + password)).
struct WsSecurity {
    std::string username;
    std::string digest;
    std::string nonce;
    std::string created;

    // A token for `login` with a fresh nonce from SecureRandom and the current time.
    static WsSecurity make(const std::string& login, const std::string& password);
    // The same with a given nonce and creation time.
    static WsSecurity make(const std::string& login, const std::string& password, const std::string& nonce,
                           const std::string& created);

    // The 28-character digest; the login takes no part in it.
    static std::string generateToken(const std::string& nonce, const std::string& created,
                                     const std::string& password);
    // 32 characters from a-z and 0-9, drawn from SecureRandom (24 bytes once Base64-decoded).
    static std::string newNonce();
    // RFC 3339 in UTC with up to nine fraction digits, trailing zeros dropped, and "Z".
    static std::string rfc3339(std::chrono::system_clock::time_point time);

    // The Security element (secext namespace as the default) with its UsernameToken.
    TiXmlElement toXml() const;
};

}  // namespace net::onvif
