#pragma once

#include <optional>
#include <string>
#include <string_view>

// The local web server's decisions, as plain functions of texts: which listeners a listen text
// asks for, which requests it answers, and what the pass-through asks upstream.

namespace net {

struct ListenerPlan {
    // The listen text as given: the main listener binds exactly this.
    std::string main;
    // The loopback listener ("127.0.0.1:" + port) when the main one is not on loopback or
    // all addresses; empty otherwise.
    std::string second;
    // The host part of the listen text, which a request's Host may name.
    std::string listenHost;
};

// Port rule: split at every ':'; exactly two parts give the port, anything else "8099". The
// second listener is planned when the text holds none of "127.0.0.1", "localhost", "0.0.0.0".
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

// A header name in its canonical form ("set-cookie" -> "Set-Cookie").
std::string canonicalHeaderName(std::string_view name);

// Hop-by-hop headers, which a pass-through does not forward (canonical names).
bool isHopHeader(std::string_view canonicalName);

}  // namespace net
