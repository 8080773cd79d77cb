#include "core/firmware/camera/MjpegRequest.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace fwcmd {

namespace {

// Reads a field from `at` up to a stopping character or the end, keeping at most `room`
// characters, and steps over the stopping character.
template <class Stops>
void readField(const char*& at, std::string& field, size_t room, bool& cut, Stops stops) {
    while (*at != '\0' && !stops(*at)) {
        if (field.size() < room) {
            field += *at;
        } else {
            cut = true;
        }
        ++at;
    }
    if (*at != '\0') ++at;
}

// Steps past the next "=", or past a space, or to the end.
void skipToValue(const char*& at) {
    while (*at != '\0' && *at != '=' && *at != ' ') ++at;
    if (*at != '\0') ++at;
}

// The decimal number after the ":" of the first line holding "Content-Length"; none when
// there is no such line.
std::optional<size_t> contentLength(const char* raw) {
    const char* name = std::strstr(raw, "Content-Length");
    if (name == nullptr) return std::nullopt;
    const char* lineEnd = std::strchr(name, '\n');
    const char* colon = std::strchr(name, ':');
    if (colon == nullptr || (lineEnd != nullptr && colon > lineEnd)) return size_t{0};
    const char* digits = colon + 1;
    while (*digits == ' ' || *digits == '\t') ++digits;
    uint64_t value = 0;
    const char* end = digits + std::strspn(digits, "0123456789");
    const auto [stop, error] = std::from_chars(digits, end, value);
    (void)stop;
    if (error == std::errc::result_out_of_range) return SIZE_MAX;
    if (error != std::errc()) return size_t{0};
    return static_cast<size_t>(std::min<uint64_t>(value, SIZE_MAX));
}

}  // namespace

bool MjpegRequest::isGet() const { return strcasecmp(method.c_str(), "GET") == 0; }

MjpegRequest MjpegRequest::parse(const char* raw) {
    MjpegRequest request;
    if (raw == nullptr) return request;
    const char* at = raw;
    readField(at, request.method, kMethodChars, request.cut, [](char c) { return c == ' '; });
    readField(at, request.path, kPathChars, request.cut, [](char c) { return c == ' ' || c == '?'; });
    if (*at != '\0') {
        skipToValue(at);
        readField(at, request.user, kUserChars, request.cut, [](char c) { return c == '&' || c == ' '; });
    }
    if (*at != '\0') {
        skipToValue(at);
        readField(at, request.digest, kDigestChars, request.cut, [](char c) { return c == ' '; });
    }
    if (request.isGet()) return request;

    const std::optional<size_t> length = contentLength(raw);
    if (!length) return request;
    const size_t textLength = std::strlen(raw);
    // The body is taken from the end of the text; a larger length than the text has would
    // read before it.
    const char* body = raw + textLength - std::min(*length, textLength);
    const size_t bodyChars = std::min(std::strcspn(body, "\r"), kPostBodyChars);
    request.postBody = std::string(body, bodyChars);
    return request;
}

}  // namespace fwcmd
