/*
 * Decides from texts alone how the server listens and what it accepts, with no sockets and no
 * shared state. planListeners() builds on splitHostPort() and listenScope() to choose listeners
 * and whether the page key is needed. hostAllowed(), originAllowed() and targetPath() judge a
 * request, while cookieValue() and queryValue() extract an offered key for pageKeyMatches(). The
 * header helpers serve the upstream fetch.
 */
#include "net/web/RequestRules.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace net {

namespace {

// Folds ASCII letters only, whatever the locale. The sizes are compared first because std::equal
// reads as many characters from b as a has.
bool equalsFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool isIpLiteral(const std::string& host) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms.
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

ListenerPlan planListeners(const std::string& listen) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at = listen.find(':'); at != std::string::npos; at = listen.find(':', from)) {
        parts.push_back(listen.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(listen.substr(from));
    const std::string port = parts.size() == 2 ? parts[1] : "8099";

    ListenerPlan plan;
    plan.main = listen;
    std::string host;
    unsigned short ignored = 0;
    // Starting from other means that a text neither branch below understands still requires the
    // key.
    ListenScope scope = ListenScope::other;
    if (splitHostPort(listen, host, ignored)) {
        plan.listenHost = host;
        scope = listenScope(host);
    } else if (listen.find(':') == std::string::npos) {
        scope = listenScope(listen);  // a bare host, bound at the default port
    }
    if (scope == ListenScope::other) plan.second = "127.0.0.1:" + port;
    plan.mainNeedsKey = scope != ListenScope::loopback;
    return plan;
}

ListenScope listenScope(std::string_view host) {
    if (host.empty()) return ListenScope::everyAddress;
    if (equalsFolded(host, "localhost")) return ListenScope::loopback;
    const std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        const uint32_t address = ntohl(v4.s_addr);
        if (address == 0) return ListenScope::everyAddress;
        return (address >> 24) == 127 ? ListenScope::loopback : ListenScope::other;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_UNSPECIFIED(&v6)) return ListenScope::everyAddress;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return ListenScope::loopback;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            const uint8_t* bytes = v6.s6_addr;
            if (bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 0) return ListenScope::everyAddress;
            return bytes[12] == 127 ? ListenScope::loopback : ListenScope::other;
        }
    }
    // Names are not resolved, so one other than "localhost" ends here even if it points to this
    // machine.
    return ListenScope::other;
}

// "[::1]:8099" gives "::1" and 8099. The outputs are written only on success, so a caller's values
// survive a failure.
bool splitHostPort(std::string_view text, std::string& host, unsigned short& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view hostPart = text.substr(0, colon);
    std::string_view portPart = text.substr(colon + 1);
    if (hostPart.size() >= 2 && hostPart.front() == '[' && hostPart.back() == ']') {
        hostPart = hostPart.substr(1, hostPart.size() - 2);
    } else if (hostPart.find(':') != std::string_view::npos) {
        return false;  // an IPv6 address needs its brackets
    }
    unsigned value = 0;
    auto [end, error] = std::from_chars(portPart.data(), portPart.data() + portPart.size(), value);
    // from_chars stops at the first character that is no digit, so comparing end refuses "80a"; a
    // number too large for the type comes back as an error.
    if (portPart.empty() || error != std::errc() || end != portPart.data() + portPart.size() || value > 65535) {
        return false;
    }
    host.assign(hostPart);
    port = static_cast<unsigned short>(value);
    return true;
}

bool hostAllowed(std::string_view hostHeader, std::string_view listenHost, unsigned short localPort) {
    std::string host;
    unsigned short port = 80;
    // "[::1]" contains colons but no port, so it must not reach splitHostPort(), which would cut
    // it inside the address.
    const bool bracketedWithoutPort = !hostHeader.empty() && hostHeader.back() == ']';
    if (hostHeader.find(':') == std::string_view::npos || bracketedWithoutPort) {
        host.assign(hostHeader);
        if (bracketedWithoutPort && host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    } else if (!splitHostPort(hostHeader, host, port)) {
        return false;
    }
    // "localhost:8099" passes on port 8099, while plain "localhost" means port 80 and is refused
    // there.
    if (host.empty() || port != localPort) return false;
    return isIpLiteral(host) || equalsFolded(host, "localhost") || (!listenHost.empty() && equalsFolded(host, listenHost));
}

bool originAllowed(std::string_view origin, bool hasOrigin, std::string_view hostHeader) {
    if (!hasOrigin) return true;
    const size_t scheme = origin.find("://");
    // Also refuses the Origin "null", which browsers send for pages without an origin of their
    // own.
    if (scheme == std::string_view::npos) return false;
    std::string_view authority = origin.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // user information is no part of an origin a browser sends
    if (authority.find('@') != std::string_view::npos) return false;
    return !authority.empty() && equalsFolded(authority, hostHeader);
}

std::optional<std::string> targetPath(std::string_view target) {
    if (target.empty() || target.front() != '/') return std::nullopt;
    return std::string(target.substr(0, target.find('?')));
}

// The two texts are simply joined, so a path must start with "/", as targetPath() ensures;
// otherwise it would run on into the host name.
std::string upstreamUrl(const std::string& origin, const std::string& path) {
    return origin + (path.empty() || path == "/" ? std::string("/local_videos") : path);
}

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The value of `name` in a list of name=value pairs split by `separator`.
std::optional<std::string> pairValue(std::string_view list, char separator, std::string_view name) {
    // The first pair with the name wins, and the name's case counts. For "b" in "a=1; b=2" the
    // first round drops "a=1;", and the second trims " b=2" and returns "2".
    while (!list.empty()) {
        const size_t end = list.find(separator);
        const std::string_view pair = trimmed(list.substr(0, end));
        // Splits at the first '=', so a value may contain more of them.
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && trimmed(pair.substr(0, equals)) == name) {
            return std::string(trimmed(pair.substr(equals + 1)));
        }
        // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> cookieValue(std::string_view cookieHeader, std::string_view name) {
    return pairValue(cookieHeader, ';', name);
}

std::optional<std::string> queryValue(std::string_view target, std::string_view name) {
    const size_t query = target.find('?');
    if (query == std::string_view::npos) return std::nullopt;
    std::string_view rest = target.substr(query + 1);
    rest = rest.substr(0, rest.find('#'));
    return pairValue(rest, '&', name);
}

bool pageKeyMatches(std::string_view offered, std::string_view key) {
    if (key.empty() || offered.size() != key.size()) return false;
    unsigned char differences = 0;
    // Bits that differ stay set in the sum of all positions, so the loop runs to the end instead
    // of stopping at the first difference.
    for (size_t i = 0; i < key.size(); ++i) differences |= static_cast<unsigned char>(offered[i] ^ key[i]);
    return differences == 0;
}

std::string pageKeySetCookie(std::string_view key) {
    // The key is written as it is, so it must not contain ';', where cookieValue() would cut it.
    // Max-Age is 365 days in seconds.
    return std::string(kPageKeyCookie) + "=" + std::string(key) + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict";
}

std::string canonicalHeaderName(std::string_view name) {
    std::string canonical(name);
    bool upper = true;
    for (char& c : canonical) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // The next letter is raised only after a '-', so "TE" becomes "Te" and "ETag" becomes
        // "Etag".
        upper = c == '-';
    }
    return canonical;
}

bool isHopHeader(std::string_view canonicalName) {
    // Spelled as canonicalHeaderName() writes them, hence "Te"; a new entry must follow that form
    // or it will not match.
    static const char* const kHopHeaders[] = {"Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
                                              "Te",         "Trailers",   "Transfer-Encoding",  "Upgrade"};
    for (const char* hop : kHopHeaders) {
        if (canonicalName == hop) return true;
    }
    return false;
}

}  // namespace net
