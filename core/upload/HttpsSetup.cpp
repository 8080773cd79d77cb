/*
 * Puts shared options on a curl handle that the caller owns and runs. apply() sets verification
 * and the test redirections, which connectToEntries() builds from a setting; askDnsServers() and
 * abortWhen() add their own options in separate calls. The caller must keep alive what the handle
 * only points to: the returned list and the `running` function.
 */
#include "core/upload/HttpsSetup.h"

#include <cctype>
#include <charconv>

#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/UserDefault.h"

namespace {

bool isPort(const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // The whole text must be digits: "443x" stops before the end, and "70000" parses but is out of
    // range.
    return !text.empty() && error == std::errc() && at == end && value >= 1 && value <= 65535;
}

bool isHostName(const std::string& host) {
    for (unsigned char c : host)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

}  // namespace

std::vector<std::string> HttpsSetup::connectToEntries(const std::string& setting) {
    std::vector<std::string> entries;
    if (setting.empty()) return entries;
    for (const std::string& item : KZBUtils::split(setting, ",")) {
        const std::vector<std::string> parts = KZBUtils::split(item, ":");
        if (parts.size() != 3 || !isHostName(parts[0]) || !isPort(parts[1]) || !isPort(parts[2])) {
            if (!item.empty()) log("https connect-to entry dropped: %s", item.c_str());
            continue;
        }
        entries.push_back(parts[0] + ":" + parts[1] + ":127.0.0.1:" + parts[2]);
    }
    return entries;
}

CurlHeaders HttpsSetup::apply(CURL* handle, const char* caFileSetting) {
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    UserDefault* settings = UserDefault::getInstance();
    const std::string authorities = settings->getStringForKey(caFileSetting);
    if (!authorities.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, authorities.c_str());

    CurlHeaders connectTo;
    for (const std::string& entry : connectToEntries(settings->getStringForKey("httpsConnectTo")))
        if (!appendLine(connectTo, entry)) break;
    // libcurl copies string options but not lists, so the list goes back to the caller while
    // `authorities` may end here.
    if (connectTo) curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo.get());
    return connectTo;
}

bool HttpsSetup::appendLine(CurlHeaders& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

void HttpsSetup::askDnsServers(CURL* handle) {
    std::string servers = UserDefault::getInstance()->getStringForKey("uploadDnsServers");
    if (servers.empty()) servers = VELQON_UPLOAD_DNS_SERVERS;
    // None named: the system's resolver, without asking libcurl for anything.
    if (servers.empty()) return;
    const CURLcode result = curl_easy_setopt(handle, CURLOPT_DNS_SERVERS, servers.c_str());
    if (result != CURLE_OK) log("dns servers %s not taken: %s", servers.c_str(), curl_easy_strerror(result));
}

namespace {
int abortWhenStopped(void* running, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return (*static_cast<const std::function<bool()>*>(running))() ? 0 : 1;
}
}  // namespace

void HttpsSetup::abortWhen(CURL* handle, const std::function<bool()>* running) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abortWhenStopped);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, running);
    // libcurl leaves progress calls off by default; without this line the callback would not run.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}
