/*
 * Turns session texts into values and back: JSON descriptions, candidate lines, an SDP offer's
 * H.264 formats and a JSON list of ICE servers. The H.264 choice runs in stages: the SDP is cut to
 * its first video section, the m= line gives the candidate formats in order, the rtpmap and fmtp
 * lines fill them in, and a ranked search picks one. The stages pass string views into the
 * caller's SDP, so that text must outlive the call. Input that cannot be used gives an empty
 * optional or settings left partly or wholly empty.
 */
#include "net/webrtc/SessionText.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/foundation/JsonRead.h"

namespace net {

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 127 would be where char is signed.
std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Returns a view into the same characters, so the result lives no longer than the text behind it;
// a text of nothing but white space gives an empty view.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr clamps its count to the text's length, so a text shorter than the prefix compares
    // unequal without a length test.
    return text.substr(0, prefix.size()) == prefix;
}

std::optional<int> payloadNumber(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test demands that the whole text is the number: "96" gives 96, while "96x", "" and
    // "128" give nothing. RTP payload types have 7 bits, hence the limit of 127.
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 127) return std::nullopt;
    return value;
}

// The SDP lines of the first video section, without line endings.
std::vector<std::string_view> firstVideoSection(std::string_view sdp) {
    std::vector<std::string_view> section;
    bool inVideo = false;
    while (!sdp.empty()) {
        size_t end = sdp.find('\n');
        std::string_view line = sdp.substr(0, end);
        // A last line without a newline leaves an empty rest, which ends the loop.
        sdp = end == std::string_view::npos ? std::string_view() : sdp.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (startsWith(line, "m=")) {
            // The next m= line of whatever kind closes the section. With audio, video and
            // application sections in that order, the audio lines are passed over and the
            // application line stops the loop.
            if (inVideo) break;
            inVideo = startsWith(line, "m=video");
        }
        if (inVideo) section.push_back(line);
    }
    return section;
}

// One payload type of the m= line. The texts stay empty until an fmtp line sets them, so a format
// without packetization-mode does not pass the test for "1".
struct Format {
    int payloadType = 0;
    bool isH264 = false;
    std::string packetizationMode;
    std::string profileLevelId;
};

std::string percentEncoded(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        // These are the unreserved URI characters; the other bytes become % and two hex digits, so
        // "a:b@c" gives "a%3Ab%40c".
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xf];
        }
    }
    return encoded;
}

}  // namespace

std::string descriptionJson(const SessionDescription& description) {
    return "{\"type\":" + MYJson::valueToQuotedString(description.type.c_str()) +
           ",\"sdp\":" + MYJson::valueToQuotedString(description.sdp.c_str()) + "}";
}

std::optional<SessionDescription> parseDescriptionJson(std::string_view text) {
    MYJson::Value root;
    if (!jsonParse(text, root) || !root.isObject()) return std::nullopt;
    const MYJson::Value& type = JsonRead::member(root, "type");
    const MYJson::Value& sdp = JsonRead::member(root, "sdp");
    if (!type.isString() || !sdp.isString()) return std::nullopt;
    // The type is lowered before it is checked, so "Offer" is accepted and handed on as "offer";
    // the SDP is kept as given.
    SessionDescription description{lowerCase(type.asString()), sdp.asString()};
    static const char* const kTypes[] = {"offer", "pranswer", "answer", "rollback"};
    if (std::find(std::begin(kTypes), std::end(kTypes), description.type) == std::end(kTypes)) return std::nullopt;
    return description;
}

std::string candidateAttribute(std::string_view line) {
    // Trimming comes first so that "a=" is found behind leading spaces; it also drops the line
    // ending.
    line = trimmed(line);
    if (startsWith(line, "a=")) line.remove_prefix(2);
    return std::string(line);
}

std::optional<H264Choice> chooseH264(std::string_view sdp) {
    std::vector<std::string_view> section = firstVideoSection(sdp);
    if (section.empty()) return std::nullopt;
    // The m= line lists the formats in the offerer's order of preference.
    std::vector<Format> formats;
    std::string_view mLine = section.front();
    // In "m=video 9 UDP/TLS/RTP/SAVPF 96 97" fields 0 to 2 are media, port and protocol, so the
    // formats begin at field 3. The last field sets end to the line's size, and start then moves
    // one past it and ends the loop.
    for (size_t field = 0, start = 0; start <= mLine.size(); ++field) {
        size_t end = std::min(mLine.find(' ', start), mLine.size());
        if (field >= 3) {
            if (auto pt = payloadNumber(mLine.substr(start, end - start))) formats.push_back({*pt, false, "", ""});
        }
        start = end + 1;
    }
    // The pointer returned goes into formats, which must not grow after this point or the pointers
    // would dangle. A payload type that the m= line did not list gives nullptr.
    auto formatOf = [&](std::string_view rest) -> Format* {
        size_t space = rest.find(' ');
        auto pt = payloadNumber(rest.substr(0, space));
        if (!pt) return nullptr;
        auto found = std::find_if(formats.begin(), formats.end(), [&](const Format& f) { return f.payloadType == *pt; });
        return found == formats.end() ? nullptr : &*found;
    };
    for (std::string_view line : section) {
        if (startsWith(line, "a=rtpmap:")) {
            std::string_view rest = line.substr(9);
            Format* format = formatOf(rest);
            size_t space = rest.find(' ');
            if (format && space != std::string_view::npos)
                format->isH264 = lowerCase(trimmed(rest.substr(space + 1))) == "h264/90000";
        } else if (startsWith(line, "a=fmtp:")) {
            std::string_view rest = line.substr(7);
            Format* format = formatOf(rest);
            size_t space = rest.find(' ');
            if (!format || space == std::string_view::npos) continue;
            std::string_view params = rest.substr(space + 1);
            while (!params.empty()) {
                size_t semi = params.find(';');
                std::string_view param = trimmed(params.substr(0, semi));
                // params moves on before the test for "=", so a parameter without one is skipped
                // and the loop still ends.
                params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
                size_t equals = param.find('=');
                if (equals == std::string_view::npos) continue;
                std::string key = lowerCase(trimmed(param.substr(0, equals)));
                std::string_view value = trimmed(param.substr(equals + 1));
                if (key == "packetization-mode") format->packetizationMode = std::string(value);
                if (key == "profile-level-id") format->profileLevelId = std::string(value);
            }
        }
    }
    std::vector<const Format*> usable;
    for (const Format& format : formats)
        if (format.isH264 && format.packetizationMode == "1") usable.push_back(&format);
    if (usable.empty()) return std::nullopt;
    // The prefix is the outer loop, so profile outranks the offer's order: with 96 as 42001f and
    // 97 as 42e01f the result is 97. Within one prefix the first format listed wins.
    for (const char* prefix : {"42e0", "4200"}) {
        for (const Format* format : usable) {
            if (startsWith(lowerCase(format->profileLevelId), prefix))
                return H264Choice{format->payloadType, format->profileLevelId};
        }
    }
    return H264Choice{usable.front()->payloadType, usable.front()->profileLevelId};
}

IceServerSettings iceServerSettings(std::string_view json) {
    IceServerSettings settings;
    MYJson::Value root;
    jsonParse(json, root);
    // The parse result is not tested; the kind of the root decides, and anything but an array
    // gives empty settings.
    if (!root.isArray()) return settings;
    for (MYJson::ArrayIndex i = 0; i < root.size(); ++i) {
        const MYJson::Value& server = root[i];
        if (!server.isObject()) continue;
        if (lowerCase(JsonRead::readString(server, "credentialType")) == "oauth") continue;
        std::vector<std::string> urls;
        const MYJson::Value& given = JsonRead::member(server, "urls");
        if (given.isString()) urls.push_back(given.asString());
        if (given.isArray()) {
            for (MYJson::ArrayIndex u = 0; u < given.size(); ++u)
                if (given[u].isString()) urls.push_back(given[u].asString());
        }
        for (const std::string& url : urls) {
            if (startsWith(url, "stun:")) {
                if (settings.stunServer.empty()) settings.stunServer = "stun://" + url.substr(5);
            } else if (startsWith(url, "turn:") || startsWith(url, "turns:")) {
                size_t colon = url.find(':');
                settings.turnServers.push_back(url.substr(0, colon) + "://" +
                                               percentEncoded(JsonRead::readString(server, "username")) + ":" +
                                               percentEncoded(JsonRead::readString(server, "credential")) + "@" +
                                               url.substr(colon + 1));
            }
        }
    }
    return settings;
}

}  // namespace net
