#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace net {

// One upstream answer of the home route, ready to pass on.
struct PassThroughAnswer {
    // False when the request failed (no connection, time-out, TLS) or its body could not be
    // read whole; the rest is then empty.
    bool ok = false;
    int status = 0;
    // Canonical names, in upstream order, repeated names kept; hop-by-hop headers and
    // Content-Length (the answer recomputes it) left out.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// GETs `url` with libcurl: certificates verified (against `caFile` when not empty), redirects
// followed (http and https only), the whole exchange bounded by `timeout`. Blocks; call it off
// the connections' threads. Safe from several threads at once.
PassThroughAnswer fetchPassThrough(const std::string& url, const std::string& caFile, std::chrono::milliseconds timeout);

}  // namespace net
