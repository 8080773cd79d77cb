#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The AWS Signature Version 4 Authorization value of one request ("AWS4-HMAC-SHA256",
// header form), and the small pieces it is made of. Static functions only; nothing is kept
// between calls and every digest has its own context, so any number of threads may sign
// at once (the Lambda invocation and the two cloud-detection workers do).
class AwsSigV4 {
public:
    // One HTTP header as the caller writes it.
    struct KeyValue_t {
        std::string key;
        std::string value;
    };

    // The current UTC time (SystemClock) as "%Y%m%dT%H%M%SZ", for the X-Amz-Date header.
    static std::string DateTime();

    // The Authorization value for the request. The time stamp is the value of the last
    // header named exactly "X-Amz-Date" (none: an empty date and time; the value is still
    // made); its first 8 characters are the scope's date. Every header is signed, names
    // lower-cased and sorted by their bytes, equal names kept apart in the caller's order;
    // `uri` and `query` are signed as given (the caller passes them in canonical form).
    static std::string Signature(const std::string& accessKeyId, const std::string& secretKey,
                                 const std::string& region, const std::string& service, const std::string& method,
                                 const std::string& uri, const std::string& query, std::vector<KeyValue_t> headers,
                                 const std::string& payload);

    // The canonical header list: names lower-cased, values through TrimAll, stably sorted
    // by name bytes.
    static std::vector<KeyValue_t> HandlerHeaders(std::vector<KeyValue_t> headers);
    // The non-empty pieces between spaces, joined by one space; tabs stay.
    static std::string TrimAll(const std::string& text);
    // The pieces between delimiters, empty ones included; "" gives one empty piece.
    // `delimiter` must not be empty.
    static std::vector<std::string> Split(const std::string& text, const std::string& delimiter);
    // Raw 32-byte digests.
    static std::string Sha256(const std::string& data);
    static std::string Sha256(const void* data, size_t length);
    static std::string HmacSha256(const std::string& key, const std::string& data);
    static std::string HmacSha256(const void* key, size_t keyLength, const std::string& data);
    // Two lower-case hex digits per byte.
    static std::string StringToHexString(const std::string& bytes);
    // ASCII letters mapped; every other byte unchanged.
    static std::string LowerCase(std::string text);
    static std::string UpperCase(std::string text);
};
