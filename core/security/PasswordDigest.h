#pragma once

#include <chrono>
#include <string>

// The UsernameToken PasswordDigest, shared by the ONVIF client and the ONVIF device server:
// Base64(SHA-1(Base64-decoded nonce + created + password)). No state; any thread.
class PasswordDigest {
public:
    // The 28-character digest. A nonce that does not decode adds no bytes.
    static std::string compute(const std::string& nonce, const std::string& created,
                               const std::string& password);
    // RFC 3339 in UTC with up to nine fraction digits, trailing zeros dropped, and "Z":
    // the token's created text.
    static std::string rfc3339(std::chrono::system_clock::time_point time);
};
