#include "core/upload/Tools_UploadFiles.h"

#include "core/account/AccountData.h"
#include "core/foundation/CurlEasy.h"
#include "core/foundation/UserDefault.h"

namespace {
constexpr long kReportTimeoutSeconds = 30;
}

std::string Tools_UploadFiles::webApiAddress() {
    std::string address = UserDefault::getInstance()->getStringForKey("webAPIAddr");
    return address.empty() ? std::string(VELQON_DEFAULT_WEB_API_ADDR) : address;
}

std::string Tools_UploadFiles::sendErrorInfoToServer(const std::string& reportJson) {
    CurlHeaders headers;
    for (const char* line : {"accept: application/json", "content-type: application/json", "Connection: keep-alive"}) {
        curl_slist* grown = curl_slist_append(headers.get(), line);
        if (!grown) return {};
        (void)headers.release();
        headers.reset(grown);
    }
    const std::string url = webApiAddress() + "/client_log";

    CurlEasy curl = makeCurlEasy();
    if (!curl) return {};
    std::string answer;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, reportJson.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(reportJson.size()));
    // Reports are posted from the link's threads too: no signals for the time-outs.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kReportTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kReportTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendToCurlText);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    return curl_easy_perform(handle) == CURLE_OK ? "OK" : "NO";
}

std::string Tools_UploadFiles::errorReport(const std::string& errorType, const MYJson::Value& extraInfo) {
    return jsonToString(AccountData::getInstance()->errorReport(errorType, extraInfo));
}
