/*
 * Makes libcurl handles after a one-time global set-up, and collects what a transfer delivers into
 * a string, unbounded or up to a limit.
 */
#include "core/foundation/CurlEasy.h"

#include <algorithm>
#include <mutex>

CurlEasy makeCurlEasy() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return CurlEasy(curl_easy_init());
}

size_t appendToCurlText(char* data, size_t size, size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

size_t appendToCurlTextUpTo(char* data, size_t size, size_t count, void* upTo) {
    auto* sink = static_cast<CurlTextUpTo*>(upTo);
    const size_t bytes = size * count;
    // Text already past the limit leaves room 0 instead of wrapping. With limit 100 and 90 held, a
    // block of 11 is refused whole.
    if (sink->exceeded || bytes > sink->limit - std::min(sink->limit, sink->text->size())) {
        sink->exceeded = true;
        return 0;  // anything short of `bytes` ends the transfer
    }
    sink->text->append(data, bytes);
    return bytes;
}
