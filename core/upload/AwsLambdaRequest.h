#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "core/upload/AwsSigV4.h"

// One synchronous AWS Lambda Invoke: a JSON POST signed with Signature Version 4. The one
// form of that request in the hub: Tools_UploadFiles::saveRecordingData sends it, and the
// cloud detection client sends its detection requests through it with its own log type,
// time-outs and handle. Holds no state beyond the call; safe from any thread.
struct AwsLambdaRequest {
    std::string accessKeyId;
    std::string secretKey;
    std::string region;
    std::string host;    // the URL's host and the Host header
    std::string scheme = "https";  // before "://"
    std::string uri;     // the Invoke path, in canonical form: signed and sent unchanged
    std::string payload;
    std::string qualifier;  // version or alias; empty for none
    std::string logType = "Tail";
    long connectSeconds = 10;
    long totalSeconds = 10;
    // A detection answer lists a few objects and faces in some KiB; this leaves ample room.
    // A longer answer (or headers past Tools_UploadFiles::kAnswerLimit) fails the transfer.
    static constexpr size_t kAnswerLimit = 1024 * 1024;
    size_t answerLimit = kAnswerLimit;

    // "Qualifier=" + qualifier, unencoded; "" without a qualifier.
    std::string query() const;
    // scheme://host + uri, then "?" + query() when there is one.
    std::string url() const;
    // The header list in sending order: Content-Type, Host, X-Amz-Date (`timeStamp`),
    // X-Amz-Invocation-Type, X-Amz-Log-Type, Authorization over those five, and an empty
    // Expect (so libcurl sends none of its own).
    std::vector<AwsSigV4::KeyValue_t> headers(const std::string& timeStamp) const;

    // Sends the request on `handle` (reset first, so a reused handle keeps only its
    // connections), dated AwsSigV4::DateTime(). The answer body goes to `answer` and its
    // headers to `answerHeaders`. Prints the report between two dash lines on the standard
    // output: "CURLcode:<n>" for a failed transfer, else the code, the HTTP status and the
    // answer body. Neither the secret nor the Authorization value is ever printed or logged.
    // The DNS servers of the setting "uploadDnsServers" are asked for when libcurl can.
    // Returns libcurl's code: 0 when the exchange took place, whatever the HTTP status.
    CURLcode invoke(CURL* handle, std::string& answer, std::string& answerHeaders) const;
};
