#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/foundation/CurlEasy.h"
#include "core/foundation/JsonText.h"
#include "core/upload/AwsSigV4.h"

// The hub's requests to the cloud web API and to Google Drive. Every call is one blocking
// request on the caller's thread: no retry, no state kept between calls. Safe from any
// thread. The core files its reports through ErrorReportQueue, whose one worker calls
// this; the Drive calls come from the local store's upload thread.
class Tools_UploadFiles {
public:
    // Posts `reportJson` as JSON to the web API's "/client_log" route: the base address
    // is the setting "webAPIAddr", or the build's default web API when that is empty.
    // Waits at most 30 s to connect and 30 s in all. "OK" when the transfer completed
    // (whatever the answer), "NO" when it failed, "" when no transfer could be set up.
    static std::string sendErrorInfoToServer(const std::string& reportJson);

    // The process session's report (AccountData::errorReport) as compact JSON text.
    static std::string errorReport(const std::string& errorType,
                                   const MYJson::Value& extraInfo = MYJson::Value(MYJson::objectValue));

    // The base address the next report goes to.
    static std::string webApiAddress();

    // The address the web API gives for the host of `url` (a storage URL): a GET of the
    // default web API (defaultWebApiAddress, never "webAPIAddr") + "/dns_lookup?url=" +
    // the url form-encoded, 30 s to connect and 30 s in all. The answer's first element
    // when the answer is a JSON array whose first element is an address text; "" for
    // anything else. A failed transfer also writes "curl_easy_perform() failed: <why>" to
    // the standard error stream.
    static std::string getDNSIP(const std::string& url);
    // What getDNSIP makes of an answer body. Pure.
    static std::string dnsAnswerAddress(const std::string& body);
    // The setting "defaultWebAPIAddr", or the build's default web API when it is empty.
    static std::string defaultWebApiAddress();

    // The answer collector every request of the upload code hands to libcurl: appends the
    // block to the std::string passed as its data and takes it all.
    static constexpr auto writeMemoryCallback = &appendToCurlText;
    // The storage and web API answers are short JSON or XML texts (or S3's headers): one
    // longer than this is no answer of theirs, and the request counts as failed.
    static constexpr size_t kAnswerLimit = 256 * 1024;
    // Collects into a CurlTextUpTo (core/foundation/CurlEasy.h).
    static constexpr auto writeUpToCallback = &appendToCurlTextUpTo;

    // ---- AWS Lambda ----

    // Invokes a Lambda function synchronously (AwsLambdaRequest, log type "Tail", 10 s to
    // connect and 10 s in all, a new handle) with `payload` as its JSON body; `qualifier`
    // empty for none. The unnamed arguments and `jsonClientContext` are not used. Prints
    // the report on the standard output; returns libcurl's code (0 when the exchange took
    // place, whatever the HTTP status).
    static int saveRecordingData(const std::string& accessKeyId, const std::string& secretKey,
                                 const std::string& region, const std::string& /*unused*/, const std::string& host,
                                 const std::string& scheme, const std::string& strUri, const std::string& payload,
                                 const std::string& jsonClientContext, const std::string& qualifier,
                                 int64_t /*unused*/, const std::string& /*unused*/);
    // Appends {key, value} to `headers`.
    static void pushbackHeader2(std::vector<AwsSigV4::KeyValue_t>& headers, const std::string& key,
                                const std::string& value);

    // ---- Google Drive ----
    // Requests go over HTTPS only, certificates verified (against the setting
    // "googleCaFile" when it names a file); no token, secret or answer body is logged. A
    // failed transfer writes "curl_easy_perform() failed: <why>" to the standard error
    // stream. Answers are judged by their JSON content, never by the HTTP status.

    // OAuth 2.0 refresh-token grant: a form-encoded POST to googleTokenUrl(). The answer's
    // "access_token"; "401" when the answer's error has code 401 or is "invalid_grant"
    // (the refresh token is refused); "" on any other failure.
    static std::string retrieveToken(const std::string& refreshToken, const std::string& clientId,
                                     const std::string& clientSecret);
    // Creates a Drive folder named `name` (bearer `accessToken`, Drive v3 "/drive/v3/files").
    // The new folder's "id"; "401" when the answer's error has code 401; "" on any other
    // failure. 30 s in all.
    static std::string createFolder(const std::string& accessToken, const std::string& name);
    // Reads the whole file and uploads it in one multipart/related request: metadata with
    // getFileNameFromPath(filePath) as title and `folderId` as parent, then the bytes as
    // application/octet-stream. The new file's "id"; "401" or "404" when the answer's error
    // has that code; "" on any other failure, a file that cannot be read included. No total
    // time-out: only a minute without a byte moving ends it.
    static std::string multipartUpload(const std::string& accessToken, const std::string& filePath,
                                       const std::string& folderId);
    // The text after the last '/' of `path`; the whole path when it has none.
    static std::string getFileNameFromPath(const std::string& path);
    // Free space of the Drive in whole MiB: (quotaBytesTotal - quotaBytesUsed) >> 20, both
    // read from texts of digits ("/drive/v2/about"). 0 on any failure, and when more is
    // used than the total.
    static int64_t getspace(const std::string& accessToken);
    // Deletes a Drive file ("/drive/v3/files/<id>", DELETE). 0 when Drive reports no error
    // (an empty answer or an object without "error"); the "code" of an error object; -1
    // when the transfer failed or the answer is anything else.
    static int deleteFile(const std::string& accessToken, const std::string& fileId);
    // The first 20 children of a folder in order of creation, as the answer text received
    // ("/drive/v2/files/<id>/children"); "401" when the answer's error has code 401; "" on
    // any other failure.
    static std::string getFileList(const std::string& accessToken, const std::string& folderId);

    // Deployment settings, each read at the call: the setting when not empty, else the
    // build's default. Addresses have no '/' at the end.
    // "googleTokenUrl": the OAuth 2.0 token endpoint.
    static std::string googleTokenUrl();
    // "googleDriveApiAddr": the Drive API's base address (folders at "/drive/v3/files",
    // uploads at "/upload/drive/v2/files").
    static std::string googleDriveAddress();
    // "googleClientId" and "googleClientSecret": the hub's OAuth client registration.
    static std::string googleClientId();
    static std::string googleClientSecret();
};
