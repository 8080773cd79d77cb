/*
 * Builds, signs and sends one Lambda call on a libcurl handle the caller owns. The same uri and
 * query() text goes into the signature and into url(), so what is signed is what is sent.
 * headers() makes the signed list for one time stamp; invoke() turns it into header lines, sets up
 * the handle, blocks until the transfer ends and prints a report. The payload must not change
 * meanwhile, because libcurl reads it in place.
 */
#include "core/upload/AwsLambdaRequest.h"

#include <cstdio>

#include "core/foundation/Log.h"
#include "core/upload/HttpsSetup.h"
#include "core/upload/Tools_UploadFiles.h"

namespace {

constexpr const char* kDashLine = "-------------------------------------------------------------------\n";

}  // namespace

std::string AwsLambdaRequest::query() const { return qualifier.empty() ? std::string() : "Qualifier=" + qualifier; }

std::string AwsLambdaRequest::url() const {
    const std::string q = query();
    return scheme + "://" + host + uri + (q.empty() ? "" : "?" + q);
}

std::vector<AwsSigV4::KeyValue_t> AwsLambdaRequest::headers(const std::string& timeStamp) const {
    std::vector<AwsSigV4::KeyValue_t> list;
    Tools_UploadFiles::pushbackHeader2(list, "Content-Type", "application/json");
    Tools_UploadFiles::pushbackHeader2(list, "Host", host);
    // Signature takes the time stamp back out of this list by name, so the header must keep this
    // exact spelling.
    Tools_UploadFiles::pushbackHeader2(list, "X-Amz-Date", timeStamp);
    Tools_UploadFiles::pushbackHeader2(list, "X-Amz-Invocation-Type", "RequestResponse");
    Tools_UploadFiles::pushbackHeader2(list, "X-Amz-Log-Type", logType);
    // Covers the headers pushed so far and no others: one that has to be signed must be added
    // above this line.
    const std::string authorization =
        AwsSigV4::Signature(accessKeyId, secretKey, region, "lambda", "POST", uri, query(), list, payload);
    Tools_UploadFiles::pushbackHeader2(list, "Authorization", authorization);
    Tools_UploadFiles::pushbackHeader2(list, "Expect", "");
    log("pushbackHeader OK");
    return list;
}

CURLcode AwsLambdaRequest::invoke(CURL* handle, std::string& answer, std::string& answerHeaders) const {
    CurlHeaders lines;
    for (const AwsSigV4::KeyValue_t& header : headers(AwsSigV4::DateTime()))
        if (!HttpsSetup::appendLine(lines, header.key + ": " + header.value)) return CURLE_OUT_OF_MEMORY;
    const std::string address = url();

    // Has to come before the setup below, since it clears the options already set on the handle.
    curl_easy_reset(handle);
    const CurlHeaders connectTo = HttpsSetup::apply(handle);
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    HttpsSetup::askDnsServers(handle);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, lines.get());
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "POST");
    curl_easy_setopt(handle, CURLOPT_TRANSFER_ENCODING, 1L);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    CurlTextUpTo bodySink{&answer, answerLimit};
    CurlTextUpTo headerSink{&answerHeaders, Tools_UploadFiles::kAnswerLimit};
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Tools_UploadFiles::writeUpToCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &bodySink);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, Tools_UploadFiles::writeUpToCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &headerSink);
    // The total includes connecting: with the default 10 and 10, a connect that takes 7 seconds
    // leaves 3 for the rest.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connectSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, totalSeconds);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    const CURLcode result = curl_easy_perform(handle);
    // The header list goes with this call; nothing may point at it afterwards.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, nullptr);

    // A failed transfer may have delivered part of a body, which is dropped so that it cannot pass
    // for an answer.
    if (result != CURLE_OK) {
        answer.clear();
        std::printf("%sCURLcode:%d\n%s", kDashLine, static_cast<int>(result), kDashLine);
    } else {
        // The status goes into the report only. A 403 still returns CURLE_OK, so a caller has to
        // tell it from the answer or its headers.
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        std::printf("%sCURLcode:%d HTTPcode:%ld\n response:%s%s", kDashLine, static_cast<int>(result), status,
                    answer.c_str(), kDashLine);
    }
    std::fflush(stdout);
    return result;
}
