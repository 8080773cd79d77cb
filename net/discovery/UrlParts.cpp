/*
 * Splits and rewrites URLs through libcurl's URL handle. Both public functions first parse the
 * text into an owned handle, then read parts out of it as strings; a text libcurl refuses ends in
 * an empty optional, not in an exception.
 */
#include "net/discovery/UrlParts.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace net::onvif {

namespace {
struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, UrlFree>;

struct TextFree {
    void operator()(char* text) const { curl_free(text); }
};

// An absent part and a failed read both give none, so callers choose the fallback. The guard frees
// libcurl's buffer even if making the string throws.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
    std::unique_ptr<char, TextFree> owned(raw);
    return std::string(raw);
}

CurlUrl parsed(const std::string& text) {
    CurlUrl url(curl_url());
    if (!url) return nullptr;
    // Without this flag libcurl refuses schemes it does not know.
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return nullptr;
    return url;
}
}  // namespace

std::optional<UrlParts> UrlParts::parse(const std::string& text) {
    CurlUrl url = parsed(text);
    if (!url) return std::nullopt;
    UrlParts parts;
    parts.scheme = part(url.get(), CURLUPART_SCHEME).value_or("");
    parts.host = part(url.get(), CURLUPART_HOST).value_or("");
    if (auto port = part(url.get(), CURLUPART_PORT)) {
        int value = 0;
        auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        // The digits must fill the whole text; otherwise the port stays unset, as it does for a
        // URL that names none.
        if (error == std::errc() && end == port->data() + port->size()) parts.port = value;
    }
    // "/a%20b" becomes "/a b". libcurl refuses to decode escapes for control bytes such as %00,
    // and then the whole URL counts as unreadable.
    auto path = part(url.get(), CURLUPART_PATH, CURLU_URLDECODE);
    if (!path) return std::nullopt;
    parts.path = *path;
    if (auto query = part(url.get(), CURLUPART_QUERY)) {
        parts.query = *query;
        parts.hasQuery = true;
    }
    return parts;
}

std::optional<std::string> UrlParts::withHost(const std::string& text, const std::string& host) {
    CurlUrl url = parsed(text);
    if (!url) return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // A user part names nothing on our side and must not travel to the camera.
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    return part(url.get(), CURLUPART_URL);
}

}  // namespace net::onvif
