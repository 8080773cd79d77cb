/*
 * Computes a request's Authorization value from its parts. Signature reads the time stamp, has
 * HandlerHeaders put the headers in canonical form, hashes the canonical request, and signs that
 * hash together with the time and scope under a key derived through a chain of HMACs. Digests
 * travel between the steps as raw bytes and become hex only where they enter text. A digest that
 * fails comes back as an empty string.
 */
#include "core/upload/AwsSigV4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>

#include "core/foundation/KZBUtils.h"
#include "core/foundation/OpenSslHandles.h"
#include "core/foundation/SystemClock.h"

namespace {

char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upperByte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The casts matter where char is signed: byte 0xC3 would count as -61 and sort before 'a', while
// as 195 it sorts after it.
bool nameLess(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

}  // namespace

std::string AwsSigV4::DateTime() {
    const time_t seconds = SystemClock::current().now().tv_sec;
    struct tm utc {};
    // The reentrant form fills a local struct, so threads do not share a result. The text is 16
    // characters long: 8 for the date, T, 6 for the time, Z.
    gmtime_r(&seconds, &utc);
    char text[32] = {};
    const size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(text, length);
}

std::string AwsSigV4::Signature(const std::string& accessKeyId, const std::string& secretKey,
                                const std::string& region, const std::string& service, const std::string& method,
                                const std::string& uri, const std::string& query, std::vector<KeyValue_t> headers,
                                const std::string& payload) {
    std::string timeStamp;
    // Must run before HandlerHeaders, which takes the list over and lower-cases the names; this
    // comparison would then find nothing.
    for (const KeyValue_t& header : headers)
        if (header.key == "X-Amz-Date") timeStamp = header.value;
    const std::string date = timeStamp.substr(0, 8);

    std::string block;
    std::string signedNames;
    const std::vector<KeyValue_t> canonical = HandlerHeaders(std::move(headers));
    // Headers host with value h and x with value 1 give the lines "host:h" and "x:1", and the
    // signed names "host;x".
    for (size_t i = 0; i < canonical.size(); ++i) {
        block += canonical[i].key + ":" + canonical[i].value + "\n";
        signedNames += canonical[i].key;
        if (i + 1 < canonical.size()) signedNames += ";";
    }
    // The block already ends in a newline, so the one added after it makes the empty line the
    // format wants before the signed names.
    const std::string request = method + "\n" + uri + "\n" + query + "\n" + block + "\n" + signedNames + "\n" +
                                StringToHexString(Sha256(payload));
    const std::string scope = date + "/" + region + "/" + service + "/aws4_request";
    const std::string toSign =
        "AWS4-HMAC-SHA256\n" + timeStamp + "\n" + scope + "\n" + StringToHexString(Sha256(request));

    // Each raw 32-byte result is the key of the next step; hex in between would change the
    // signature. Date, region and service must be the ones in the scope, in the same order.
    const std::string k1 = HmacSha256("AWS4" + secretKey, date);
    const std::string k2 = HmacSha256(k1, region);
    const std::string k3 = HmacSha256(k2, service);
    const std::string k4 = HmacSha256(k3, "aws4_request");
    return "AWS4-HMAC-SHA256 Credential=" + accessKeyId + "/" + scope + ", SignedHeaders=" + signedNames +
           ", Signature=" + StringToHexString(HmacSha256(k4, toSign));
}

std::vector<AwsSigV4::KeyValue_t> AwsSigV4::HandlerHeaders(std::vector<KeyValue_t> headers) {
    for (KeyValue_t& header : headers) {
        header.key = LowerCase(std::move(header.key));
        header.value = TrimAll(header.value);
    }
    // Sorting has to follow the lower-casing: "Host" sorts before "content-type" (H is 72, c is
    // 99), but "host" sorts after it.
    std::stable_sort(headers.begin(), headers.end(),
                     [](const KeyValue_t& a, const KeyValue_t& b) { return nameLess(a.key, b.key); });
    return headers;
}

std::string AwsSigV4::TrimAll(const std::string& text) {
    std::string out;
    // Leading, trailing and repeated spaces show up as empty pieces: "  a  b " splits into "", "",
    // "a", "", "b", "" and comes out as "a b".
    for (const std::string& piece : Split(text, " ")) {
        if (piece.empty()) continue;
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}

std::vector<std::string> AwsSigV4::Split(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> pieces;
    // An empty delimiter would be found at the same place for ever, so the text comes back as one
    // piece.
    if (delimiter.empty()) return {text};
    size_t from = 0;
    while (true) {
        const size_t at = text.find(delimiter, from);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(from));
            return pieces;
        }
        pieces.push_back(text.substr(from, at - from));
        from = at + delimiter.size();
    }
}

std::string AwsSigV4::Sha256(const std::string& data) { return Sha256(data.data(), data.size()); }

std::string AwsSigV4::Sha256(const void* data, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data, length, digest, &size, EVP_sha256(), nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string AwsSigV4::HmacSha256(const std::string& key, const std::string& data) {
    return HmacSha256(key.data(), key.size(), data);
}

std::string AwsSigV4::HmacSha256(const void* key, size_t keyLength, const std::string& data) {
    // A buffer of its own for each call: given none, HMAC writes to a static one that threads
    // would share.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
    static const unsigned char kNoKey = 0;
    if (!HMAC(EVP_sha256(), keyLength ? key : &kNoKey, static_cast<int>(keyLength),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &size))
        return {};
    return std::string(reinterpret_cast<const char*>(mac), size);
}

std::string AwsSigV4::StringToHexString(const std::string& bytes) { return KZBUtils::aToHexString(bytes); }

std::string AwsSigV4::LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), lowerByte);
    return text;
}

std::string AwsSigV4::UpperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), upperByte);
    return text;
}
