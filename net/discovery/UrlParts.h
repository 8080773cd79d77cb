#pragma once

#include <optional>
#include <string>

namespace net::onvif {

// A URL split by libcurl's URL parser (any scheme). Used for the addresses cameras give.
struct UrlParts {
    std::string scheme;
    std::string host;  // an IPv6 host keeps its brackets
    std::optional<int> port;
    std::string path;   // percent-escapes decoded
    std::string query;  // as written, without "?"
    bool hasQuery = false;

    // None when libcurl does not read `text` as a URL.
    static std::optional<UrlParts> parse(const std::string& text);
    // The path, plus "?" and the query when there is one.
    std::string pathAndQuery() const { return hasQuery ? path + "?" + query : path; }
    // The same URL with its host replaced; none when libcurl refuses the result.
    static std::optional<std::string> withHost(const std::string& url, const std::string& host);
};

}  // namespace net::onvif
