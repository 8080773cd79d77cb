/*
 * Fetches one URL with libcurl and collects status, headers and body into a PassThroughAnswer.
 * fetchPassThrough() sets up a handle of its own for the call and runs it to the end; meanwhile
 * libcurl passes header lines to collectHeader() and body data to a second callback, both filling
 * the local answer. The caller gets either a finished answer or an empty one.
 */
#include "net/web/PassThrough.h"

#include "core/foundation/CurlEasy.h"
#include "net/web/RequestRules.h"

namespace net {

namespace {

// Keeps the headers of the last response only: a redirect's headers are dropped when the
// next status line arrives.
size_t collectHeader(char* data, size_t size, size_t count, void* target) {
    auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(target);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear();
        // A callback must return the full length even for a line it skips; libcurl takes any other
        // number as an error and ends the transfer.
        return length;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    const size_t colon = line.find(':');
    // The blank line that ends the headers has no colon and leaves here.
    if (colon == std::string_view::npos || colon == 0) return length;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Made canonical first, since isHopHeader() compares exact spelling: "transfer-encoding" is
    // dropped only as "Transfer-Encoding".
    std::string name = canonicalHeaderName(line.substr(0, colon));
    if (!isHopHeader(name) && name != "Content-Length") headers.emplace_back(std::move(name), std::string(value));
    return length;
}

}  // namespace

PassThroughAnswer fetchPassThrough(const std::string& url, const std::string& caFile, std::chrono::milliseconds timeout) {
    PassThroughAnswer answer;
    CurlEasy curl = makeCurlEasy();
    if (!curl) return answer;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its time-outs, which does not suit a process with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer.headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendToCurlText);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
    long status = 0;
    // An error status such as 404 still counts as success here, because libcurl is not told to
    // fail on it, and is passed on.
    if (curl_easy_perform(handle) != CURLE_OK ||
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) {
        // Headers and part of the body may have arrived before the failure, so a new empty answer
        // is returned instead of the half-filled one.
        return PassThroughAnswer{};
    }
    answer.ok = true;
    answer.status = static_cast<int>(status);
    return answer;
}

}  // namespace net
