#pragma once

#include <optional>
#include <string>
#include <string_view>

// The local web server's decisions, as plain functions of texts: which listeners a listen text
// asks for, which requests it answers, and what the pass-through asks upstream.

namespace net {

// Where a listen host takes connections from.
enum class ListenScope {
    loopback,      // 127.0.0.0/8, ::1, "localhost"
    everyAddress,  // empty, 0.0.0.0, ::
    other,         // a LAN address or a name
};

// The scope of a listen host (brackets already removed), decided on the parsed address.
ListenScope listenScope(std::string_view host);

struct ListenerPlan {
    // The listen text as given: the main listener binds exactly this.
    std::string main;
    // The loopback listener ("127.0.0.1:" + port) when the main one is not on loopback or
    // every address; empty otherwise.
    std::string second;
    // The host part of the listen text, which a request's Host may name.
    std::string listenHost;
    // The main listener takes connections from other machines: its websocket requires the
    // page key.
    bool mainNeedsKey = false;
};

// Port rule: split at every ':'; exactly two parts give the port, anything else "8099". The
// second listener is planned when the parsed listen host is neither loopback nor every
// address (a text that does not parse counts as another address).
ListenerPlan planListeners(const std::string& listen);

// Splits "host:port" ("[v6]:port" too) at its last colon, brackets removed; false when there is
// no port or it is not a number from 0 to 65535. An empty host means every address.
bool splitHostPort(std::string_view text, std::string& host, unsigned short& port);

// The Host check against DNS rebinding: the Host header's host must be an IP literal,
// "localhost" or the listen host (case aside), and its port (80 when absent) the port the
// request came in on.
bool hostAllowed(std::string_view hostHeader, std::string_view listenHost, unsigned short localPort);

// The websocket origin rule: no Origin, or an Origin whose host and port equal the Host header
// (case aside).
bool originAllowed(std::string_view origin, bool hasOrigin, std::string_view hostHeader);

// The request target's path without its query; nothing when the target does not start with
// "/" (an absolute or authority form could make the pass-through fetch another host).
std::optional<std::string> targetPath(std::string_view target);

// The upstream address the home route fetches for a path: "" and "/" stand for "/local_videos".
std::string upstreamUrl(const std::string& origin, const std::string& path);

// The name of the cookie that carries the page key.
inline constexpr std::string_view kPageKeyCookie = "velqon_page_key";

// The value of cookie `name` in a Cookie header ("a=1; b=2"); nothing when absent.
std::optional<std::string> cookieValue(std::string_view cookieHeader, std::string_view name);

// The value of parameter `name` in a request target's query, as sent (no decoding); nothing
// when absent.
std::optional<std::string> queryValue(std::string_view target, std::string_view name);

// Whether `offered` is the page key: false for an empty key; the time taken does not depend
// on where the texts differ.
bool pageKeyMatches(std::string_view offered, std::string_view key);

// The Set-Cookie value that hands a page the key: HttpOnly, SameSite=Strict, the whole site.
std::string pageKeySetCookie(std::string_view key);

// A header name in its canonical form ("set-cookie" -> "Set-Cookie").
std::string canonicalHeaderName(std::string_view name);

// Hop-by-hop headers, which a pass-through does not forward (canonical names).
bool isHopHeader(std::string_view canonicalName);

}  // namespace net
