#include "net/web/RequestRules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace net {

namespace {

bool equalsFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool isIpLiteral(const std::string& host) {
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
    const bool onLoopbackOrAll = listen.find("127.0.0.1") != std::string::npos ||
                                 listen.find("localhost") != std::string::npos ||
                                 listen.find("0.0.0.0") != std::string::npos;
    if (!onLoopbackOrAll) plan.second = "127.0.0.1:" + port;
    std::string host;
    unsigned short ignored = 0;
    if (splitHostPort(listen, host, ignored)) plan.listenHost = host;
    return plan;
}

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
    const bool bracketedWithoutPort = !hostHeader.empty() && hostHeader.back() == ']';
    if (hostHeader.find(':') == std::string_view::npos || bracketedWithoutPort) {
        host.assign(hostHeader);
        if (bracketedWithoutPort && host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    } else if (!splitHostPort(hostHeader, host, port)) {
        return false;
    }
    if (host.empty() || port != localPort) return false;
    return isIpLiteral(host) || equalsFolded(host, "localhost") || (!listenHost.empty() && equalsFolded(host, listenHost));
}

bool originAllowed(std::string_view origin, bool hasOrigin, std::string_view hostHeader) {
    if (!hasOrigin) return true;
    const size_t scheme = origin.find("://");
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

std::string upstreamUrl(const std::string& origin, const std::string& path) {
    return origin + (path.empty() || path == "/" ? std::string("/local_videos") : path);
}

std::string canonicalHeaderName(std::string_view name) {
    std::string canonical(name);
    bool upper = true;
    for (char& c : canonical) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        upper = c == '-';
    }
    return canonical;
}

bool isHopHeader(std::string_view canonicalName) {
    static const char* const kHopHeaders[] = {"Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
                                              "Te",         "Trailers",   "Transfer-Encoding",  "Upgrade"};
    for (const char* hop : kHopHeaders) {
        if (canonicalName == hop) return true;
    }
    return false;
}

}  // namespace net
