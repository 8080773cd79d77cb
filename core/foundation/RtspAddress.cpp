/*
 * Turns the separate parts of a camera stream address into one URL text. Each part is checked
 * before anything is written, and the first one that fails ends the call through refuse, which
 * reports that part's name. After the checks the text is put together from left to right.
 */
#include "core/foundation/RtspAddress.h"

#include <algorithm>
#include <cctype>

#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelFile.h"

namespace {

bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes of 0x80 and above would be negative where char is signed and
        // pass for control characters, so UTF-8 text would be refused.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool isScheme(const std::string& scheme) {
    if (scheme.empty() || !isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

std::optional<std::string> refuse(std::string* why, const char* part) {
    if (why) *why = part;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> buildRtspAddress(const RtspAddressParts& parts, std::string* why) {
    if (!isScheme(parts.scheme)) return refuse(why, "scheme");
    if (hasControlCharacter(parts.user) || hasControlCharacter(parts.password)) return refuse(why, "credentials");
    if (!Pel::isHostName(parts.host)) return refuse(why, "host");
    if (parts.port < 0 || parts.port > 65535) return refuse(why, "port");
    if (hasControlCharacter(parts.path)) return refuse(why, "path");

    std::string address = parts.scheme + "://";
    if (!parts.user.empty())
        address += KZBUtils::PercentEncode(parts.user) + ":" + KZBUtils::PercentEncode(parts.password) + "@";
    // A colon marks an IPv6 literal. The brackets keep its colons apart from the port's: "::1"
    // with port 554 gives "[::1]:554".
    address += parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
    if (parts.port != 0) address += ":" + std::to_string(parts.port);
    if (!parts.path.empty() && parts.path[0] != '/') address += '/';
    for (char c : parts.path) {
        if (c == ' ')
            address += "%20";
        else
            address += c;
    }
    return address;
}
