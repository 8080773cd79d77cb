// Feeds the local web server's request decisions with texts from the input, one per line: a
// Host header, an Origin, a request target, a header name, a listen text and a Cookie
// header; checks what each decision promises of its result.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/web/RequestRules.h"

namespace {

void require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t from = 0;
    while (lines.size() < 6) {
        const size_t end = input.find('\n', from);
        lines.emplace_back(input.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
        if (end == std::string_view::npos) break;
        from = end + 1;
    }
    lines.resize(6);
    const std::string& host = lines[0];
    const std::string& origin = lines[1];
    const std::string& target = lines[2];
    const std::string& header = lines[3];
    const std::string& listen = lines[4];
    const std::string& cookie = lines[5];

    const unsigned short port = size > 0 ? static_cast<unsigned short>(data[0] << 8 | data[size - 1]) : 0;
    const net::ListenerPlan plan = net::planListeners(listen);
    require(plan.main == listen);
    require(plan.second.empty() || plan.second.rfind("127.0.0.1:", 0) == 0);
    // A main listener that needs a loopback beside it is one other machines reach.
    require(plan.second.empty() || plan.mainNeedsKey);
    (void)net::hostAllowed(host, plan.listenHost, port);
    (void)net::originAllowed(origin, !origin.empty(), host);
    if (const auto path = net::targetPath(target)) {
        require(!path->empty() && path->front() == '/' && path->find('?') == std::string::npos);
        require(target.rfind(*path, 0) == 0);
    }
    const std::string canonical = net::canonicalHeaderName(header);
    require(canonical.size() == header.size());
    (void)net::isHopHeader(canonical);
    if (const auto value = net::cookieValue(cookie, net::kPageKeyCookie)) require(value->size() < cookie.size());
    if (const auto value = net::queryValue(target, "key")) require(value->size() < target.size());
    require(net::pageKeyMatches(cookie, cookie) == !cookie.empty());
    require(!net::pageKeyMatches(cookie, cookie + "x"));
    std::string hostPart;
    unsigned short portPart = 0;
    if (net::splitHostPort(host, hostPart, portPart)) require(hostPart.size() < host.size());
    return 0;
}
