/*
 * Hashes a nonce, a time text and a password into one digest, and formats such time texts; the
 * time is hashed as text, so the same instant written differently gives another digest.
 */
#include "core/security/PasswordDigest.h"

#include <openssl/sha.h>

#include <cstdio>
#include <ctime>

#include "core/foundation/Base64.h"

std::string PasswordDigest::compute(const std::string& nonce, const std::string& created,
                                    const std::string& password) {
    std::string material = base64Decode(nonce) + created + password;
    unsigned char hash[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(material.data()), material.size(), hash);
    return base64Encode(std::string(reinterpret_cast<const char*>(hash), sizeof hash));
}

std::string PasswordDigest::rfc3339(std::chrono::system_clock::time_point time) {
    auto since = time.time_since_epoch();
    // Floor, not truncation, keeps the fraction non-negative before 1970: -0.25 s becomes second
    // -1 plus 750000000 ns.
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
        // 5000000 ns gives ".005000000", trimmed to ".005"; nanos above 0 guarantees a non-zero
        // digit that stops the loop.
        std::string digits(fraction);
        while (digits.back() == '0') digits.pop_back();
        result += digits;
    }
    return result + "Z";
}
