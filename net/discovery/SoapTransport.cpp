/*
 * Makes one blocking HTTP POST with a fresh libcurl handle and turns its outcome into a SoapReply.
 * libcurl hands the body piecewise to a callback, which gathers it in a record on the sender's
 * stack; the overflow flag there carries the reason for a break-off back. Status and body reach
 * the reply only after the whole exchange succeeded.
 */
#include "net/discovery/SoapTransport.h"

#include "core/foundation/CurlEasy.h"

namespace net::onvif {

namespace {
struct Collected {
    std::string body;
    bool overflow = false;
};

size_t collect(char* data, size_t size, size_t count, void* target) {
    auto* collected = static_cast<Collected*>(target);
    size_t length = size * count;
    // Checked before appending, so the body never passes the limit: 4,194,304 bytes still fit, one
    // more does not.
    if (collected->body.size() + length > SoapTransport::kMaxReplyBytes) {
        collected->overflow = true;
        // Taking fewer bytes than offered makes libcurl abort the transfer; the flag lets send
        // tell this from other write errors.
        return 0;
    }
    collected->body.append(data, length);
    return length;
}
}  // namespace

SoapReply SoapTransport::send(const std::string& url, const std::string& message, std::chrono::milliseconds timeout) {
    SoapReply reply;
    CurlEasy curl = makeCurlEasy();
    if (!curl) {
        reply.error = "no HTTP client";
        return reply;
    }
    curl_slist* raw = curl_slist_append(nullptr, "Content-Type: application/soap+xml; charset=utf-8");
    // libcurl's own defaults would add these two.
    raw = curl_slist_append(raw, "Expect:");
    raw = curl_slist_append(raw, "Accept:");
    // libcurl keeps only a pointer to the list, so `headers` must live until the transfer has
    // ended.
    CurlHeaders headers(raw);
    Collected collected;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // The text is not copied either: `message` must stay unchanged during the transfer. The
    // explicit length spares libcurl from looking for a terminating zero.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, message.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Keeps libcurl from using signals for time-outs, which would disturb other threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Cameras sit on the local network: never through a proxy.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &collected);
    CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        reply.error = collected.overflow ? "reply too long" : curl_easy_strerror(result);
        return reply;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.replied = true;
    reply.body = std::move(collected.body);
    return reply;
}

}  // namespace net::onvif
