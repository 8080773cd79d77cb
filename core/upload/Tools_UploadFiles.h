#pragma once

#include <string>

#include "core/foundation/JsonText.h"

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

    // ---- Google Drive ----
    // Requests go over HTTPS only, certificates verified (against the setting
    // "googleCaFile" when it names a file); no token, secret or answer body is logged.

    // OAuth 2.0 refresh-token grant: a form-encoded POST to googleTokenUrl(). The answer's
    // "access_token"; "401" when the answer's error has code 401 or is "invalid_grant"
    // (the refresh token is refused); "" on any other failure.
    static std::string retrieveToken(const std::string& refreshToken, const std::string& clientId,
                                     const std::string& clientSecret);
    // Creates a Drive folder named `name` (bearer `accessToken`). The new folder's "id";
    // "401" when the answer's error has code 401; "" on any other failure.
    static std::string createFolder(const std::string& accessToken, const std::string& name);
    // Reads the whole file and uploads it in one multipart/related request: metadata with
    // the file's name as title and `folderId` as parent, then the bytes as
    // application/octet-stream. The new file's "id"; "401" or "404" when the answer's error
    // has that code; "" on any other failure, a file that cannot be read included.
    static std::string multipartUpload(const std::string& accessToken, const std::string& filePath,
                                       const std::string& folderId);

    // Deployment settings, each read at the call: the setting when not empty, else the
    // build's default. Addresses have no '/' at the end.
    // "googleTokenUrl": the OAuth 2.0 token endpoint.
    static std::string googleTokenUrl();
    // "googleDriveApiAddr": the Drive API's base address (folders at "/drive/v2/files",
    // uploads at "/upload/drive/v2/files").
    static std::string googleDriveAddress();
    // "googleClientId" and "googleClientSecret": the hub's OAuth client registration.
    static std::string googleClientId();
    static std::string googleClientSecret();
};
