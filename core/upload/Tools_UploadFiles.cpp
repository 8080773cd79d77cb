/*
 * Makes the blocking HTTPS calls to the device's web API (error reports and address lookups) and
 * to Google (access tokens and Drive files), and passes recording data on to an AWS Lambda
 * request. The Google calls share one request helper, whose answer record holds the raw text and
 * the parsed JSON; small readers then turn that into an id, a number or a refusal code. A token
 * obtained from the refresh token is what the Drive calls need, and "401" from them tells the
 * caller that it was refused. Server addresses are read from the settings at each call, and every
 * request uses a handle of its own.
 */
#include "core/upload/Tools_UploadFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

#include "core/account/AccountData.h"
#include "core/foundation/CurlEasy.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/SecureRandom.h"
#include "core/foundation/UniqueFd.h"
#include "core/foundation/UserDefault.h"
#include "core/upload/AwsLambdaRequest.h"
#include "core/upload/HttpsSetup.h"

namespace {

constexpr long kRequestSeconds = 30;  // connect and in all, for every request but an upload
// An upload may take minutes on a slow line; one that moves nothing for a minute is dead.
constexpr long kUploadStallSeconds = 60;
constexpr const char* kFolderMimeType = "application/vnd.google-apps.folder";

// A setting stored as an empty text counts as not set, so a build default cannot be switched off
// by clearing the setting.
std::string settingOr(const char* key, const char* fallback) {
    std::string value = UserDefault::getInstance()->getStringForKey(key);
    return value.empty() ? std::string(fallback) : value;
}

// The bytes of a regular file; false when it cannot be opened or read to its end.
bool readWholeFile(const std::string& path, std::string& bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Only a regular file has a size that tells how many bytes to expect; directories, pipes and
    // devices are turned away here.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The size is taken once. A file that grows meanwhile is read up to its old size, and an empty
    // file succeeds with no bytes.
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        // A signal can interrupt the read before any byte arrives; that is no error, and the same
        // read is tried again.
        if (n < 0 && errno == EINTR) continue;
        // End of file before the expected size means the file has shrunk. That counts as a
        // failure, so a buffer with a tail of zeros is not uploaded.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A text member, "" when it is missing or not a text.
std::string textMember(const MYJson::Value& body, const char* key) {
    const MYJson::Value& value = JsonRead::member(body, key);
    return value.isString() ? value.asString() : std::string();
}

void reportFailedTransfer(CURLcode result) {
    std::fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(result));
}

enum class Method { Get, Post, Delete };

// While transferred is false the other fields keep their empty defaults, so callers test it first.
// Once it is true, an error from the server may still be in body.
struct DriveAnswer {
    bool transferred = false;  // an HTTP answer arrived, whatever its status
    long status = 0;
    std::string text;
    MYJson::Value body;
};

// One HTTPS request to Google; `body` is sent with a POST. `stallLimit` set: no total
// time-out, only a cut when nothing moves for that long.
DriveAnswer googleRequest(Method method, const std::string& url, const std::vector<std::string>& headerLines,
                          const std::string& body, bool stallLimit) {
    DriveAnswer answer;
    CurlHeaders headers;
    // Giving up on the first line that cannot be added keeps a request from going out without,
    // say, its Authorization header.
    for (const auto& line : headerLines)
        if (!HttpsSetup::appendLine(headers, line)) return answer;
    CurlEasy curl = makeCurlEasy();
    if (!curl) return answer;
    CURL* handle = curl.get();
    // Held until the function ends because libcurl does not copy lists given to it as options.
    const CurlHeaders connectTo = HttpsSetup::apply(handle, "googleCaFile");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    // Get has no branch because it is what libcurl does by default.
    if (method == Method::Post) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // libcurl reads the body from the caller's string without copying it, so the string must
        // live until the transfer is done. The explicit size lets file contents with zero bytes
        // through; without it the body would end at the first one.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (method == Method::Delete) {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Tools_UploadFiles::writeMemoryCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.text);
    // Bearer tokens and the client secret never travel in the clear.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kRequestSeconds);
    if (stallLimit) {
        // The limit is in bytes per second: the transfer is cut once its speed stays below 1 for
        // the whole stall time. A slow upload that keeps moving therefore has no upper limit on
        // its duration.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kUploadStallSeconds);
    } else {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, kRequestSeconds);
    }
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        reportFailedTransfer(result);
        // A transfer can break off after part of the body has arrived; that part is dropped so it
        // cannot pass for an answer.
        answer.text.clear();
        return answer;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.transferred = true;
    // The HTTP status is not judged here. Callers look for an "error" member in the parsed body,
    // and the status serves only for their log lines.
    answer.body = jsonFromString(answer.text);
    return answer;
}

DriveAnswer googlePost(const std::string& url, const std::vector<std::string>& headerLines, const std::string& body,
                       bool stallLimit = false) {
    return googleRequest(Method::Post, url, headerLines, body, stallLimit);
}

std::string bearer(const std::string& accessToken) { return "Authorization: Bearer " + accessToken; }

// The code of a Drive error answer ({"error": {"code": 401, ...}}); 0 when it has none.
int errorCode(const MYJson::Value& body) {
    // The token service sends "error" as a plain text, which also gives 0 here. A result of 0
    // therefore does not prove success, and callers check for the member itself as well.
    const MYJson::Value& error = JsonRead::member(body, "error");
    return error.isObject() ? JsonRead::readInt(error, "code") : 0;
}

// The answer's "id", "401"/"404" for the refusals the caller acts on, else "".
std::string idOrRefusal(const DriveAnswer& answer, bool with404, const char* what) {
    if (!answer.transferred) return {};
    const int code = errorCode(answer.body);
    if (code == 401) return "401";
    if (with404 && code == 404) return "404";
    const std::string id = textMember(answer.body, "id");
    // The last test catches an "error" member that carries no numeric code, even when an id stands
    // beside it.
    if (code != 0 || id.empty() || JsonRead::hasMember(answer.body, "error")) {
        log("google drive %s: answer %ld, error %d", what, answer.status, code);
        return {};
    }
    return id;
}

std::string formField(CURL* handle, const char* name, const std::string& value) {
    // For an empty value the length is 0, which makes libcurl measure the text itself; that works
    // because data() ends with a zero.
    char* escaped = curl_easy_escape(handle, value.data(), static_cast<int>(value.size()));
    // Escaping yields null on failure, and the field is then sent with an empty value. The escaped
    // text belongs to libcurl and must be released with curl_free.
    std::string field = std::string(name) + "=" + (escaped ? escaped : "");
    curl_free(escaped);
    return field;
}

std::string randomBoundary() {
    // Sixteen random bytes at two hex digits each, plus the prefix of 7, make 39 characters,
    // within the 70 that MIME allows for a boundary.
    unsigned char bytes[16];
    SecureRandom::current().fill(bytes, sizeof bytes);
    return "velqon_" + KZBUtils::aToHexString(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// A text of decimal digits as an unsigned number; false for anything else.
bool digitsValue(const MYJson::Value& value, uint64_t& out) {
    if (!value.isString()) return false;
    const std::string text = value.asString();
    const char* end = text.data() + text.size();
    // from_chars accepts no sign and no leading blank, and it reports a number too large for 64
    // bits as an error. For "15x" it stores 15 before the end test fails, so out must not be used
    // after a false.
    const auto [at, error] = std::from_chars(text.data(), end, out);
    return !text.empty() && error == std::errc() && at == end;
}

}  // namespace

std::string Tools_UploadFiles::webApiAddress() { return settingOr("webAPIAddr", VELQON_DEFAULT_WEB_API_ADDR); }

std::string Tools_UploadFiles::googleTokenUrl() { return settingOr("googleTokenUrl", VELQON_GOOGLE_TOKEN_URL); }

std::string Tools_UploadFiles::googleDriveAddress() {
    return settingOr("googleDriveApiAddr", VELQON_GOOGLE_DRIVE_API_ADDR);
}

std::string Tools_UploadFiles::googleClientId() { return settingOr("googleClientId", VELQON_GOOGLE_CLIENT_ID); }

std::string Tools_UploadFiles::googleClientSecret() {
    return settingOr("googleClientSecret", VELQON_GOOGLE_CLIENT_SECRET);
}

// Falls back to the same build default as webApiAddress but reads a different setting, so the two
// can point to different servers. getDNSIP uses this one and sendErrorInfoToServer the other.
std::string Tools_UploadFiles::defaultWebApiAddress() {
    return settingOr("defaultWebAPIAddr", VELQON_DEFAULT_WEB_API_ADDR);
}

// An empty result means that nothing was sent because the setup failed. "NO" stands for a failed
// transfer, and "OK" for a completed one whatever the HTTP status, which is not looked at.
std::string Tools_UploadFiles::sendErrorInfoToServer(const std::string& reportJson) {
    CurlHeaders headers;
    for (const char* line : {"accept: application/json", "content-type: application/json", "Connection: keep-alive"})
        if (!HttpsSetup::appendLine(headers, line)) return {};
    const std::string url = webApiAddress() + "/client_log";

    CurlEasy curl = makeCurlEasy();
    if (!curl) return {};
    std::string answer;
    // The answer is collected and then dropped; without a write function libcurl would print it to
    // standard output.
    CurlTextUpTo sink{&answer, kAnswerLimit};
    CURL* handle = curl.get();
    const CurlHeaders connectTo = HttpsSetup::apply(handle);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, reportJson.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(reportJson.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeUpToCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kRequestSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kRequestSeconds);
    return curl_easy_perform(handle) == CURLE_OK ? "OK" : "NO";
}

std::string Tools_UploadFiles::getDNSIP(const std::string& url) {
    // The name is encoded so that characters such as '&' or '#' stay inside the query value.
    const std::string request = defaultWebApiAddress() + "/dns_lookup?url=" + KZBUtils::UrlEncode(url);
    CurlEasy curl = makeCurlEasy();
    if (!curl) return {};
    std::string answer;
    CurlTextUpTo sink{&answer, kAnswerLimit};
    CURL* handle = curl.get();
    const CurlHeaders connectTo = HttpsSetup::apply(handle);
    curl_easy_setopt(handle, CURLOPT_URL, request.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeUpToCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kRequestSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kRequestSeconds);
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        reportFailedTransfer(result);
        return {};
    }
    return dnsAnswerAddress(answer);
}

std::string Tools_UploadFiles::dnsAnswerAddress(const std::string& body) {
    const MYJson::Value answer = jsonFromString(body);
    // The answer is expected to be an array with the address as its first text, and later entries
    // are ignored. Something like ["not-an-address"] gives "".
    const MYJson::Value& first = JsonRead::index(answer, 0);
    if (!first.isString()) return {};
    // The caller pins a storage host to this text: only an address literal will do.
    const std::string address = first.asString();
    // Scratch space for the parser only, sized for the longer IPv6 form. The address is returned
    // as the text that arrived, not rebuilt from these bytes.
    unsigned char bytes[sizeof(in6_addr)];
    if (inet_pton(AF_INET, address.c_str(), bytes) != 1 && inet_pton(AF_INET6, address.c_str(), bytes) != 1) return {};
    return address;
}

std::string Tools_UploadFiles::errorReport(const std::string& errorType, const MYJson::Value& extraInfo) {
    return jsonToString(AccountData::getInstance()->errorReport(errorType, extraInfo));
}

std::string Tools_UploadFiles::retrieveToken(const std::string& refreshToken, const std::string& clientId,
                                             const std::string& clientSecret) {
    // This handle only escapes the form fields; the request below opens its own. Escaping matters
    // because a '+' or '&' in a token or secret would otherwise change the form.
    CurlEasy escaper = makeCurlEasy();
    if (!escaper) return {};
    const std::string form = formField(escaper.get(), "client_id", clientId) + "&" +
                             formField(escaper.get(), "client_secret", clientSecret) + "&" +
                             formField(escaper.get(), "refresh_token", refreshToken) + "&grant_type=refresh_token";
    const DriveAnswer answer = googlePost(googleTokenUrl(), {"Content-Type: application/x-www-form-urlencoded"}, form);
    if (!answer.transferred) return {};
    const MYJson::Value& error = JsonRead::member(answer.body, "error");
    // A refresh token that is expired or revoked comes back as the text "invalid_grant" rather
    // than as a numeric code. Both forms become "401", so the caller has one value to test for a
    // refused login.
    if (errorCode(answer.body) == 401 || (error.isString() && error.asString() == "invalid_grant")) return "401";
    const std::string token = textMember(answer.body, "access_token");
    if (token.empty()) log("google drive token: answer %ld without a token", answer.status);
    return token;
}

std::string Tools_UploadFiles::createFolder(const std::string& accessToken, const std::string& name) {
    MYJson::Value metadata(MYJson::objectValue);
    metadata["name"] = name;
    metadata["mimeType"] = kFolderMimeType;
    // No parent is named, so Drive creates the folder at the top of the user's own drive. Two
    // calls with the same name create two folders, because Drive does not require names to be
    // unique.
    const DriveAnswer answer = googlePost(googleDriveAddress() + "/drive/v3/files",
                                          {bearer(accessToken), "Content-Type: application/json; charset=UTF-8"},
                                          jsonToString(metadata));
    return idOrRefusal(answer, false, "folder");
}

// Builds the whole request in memory, so the file is held twice for a moment and once during the
// transfer. The result is the new file's id, "401", "404" or "".
std::string Tools_UploadFiles::multipartUpload(const std::string& accessToken, const std::string& filePath,
                                               const std::string& folderId) {
    std::string bytes;
    if (!readWholeFile(filePath, bytes)) {
        log("google drive upload: %s cannot be read", filePath.c_str());
        return {};
    }
    MYJson::Value metadata(MYJson::objectValue);
    // Version 2 of the Drive API is used here, which calls the name "title" and takes parents as a
    // list of objects with an id; createFolder uses version 3 and its "name".
    metadata["title"] = getFileNameFromPath(filePath);
    MYJson::Value parent(MYJson::objectValue);
    parent["id"] = folderId;
    metadata["parents"].append(parent);

    // A boundary that occurs in the file would cut the part short.
    std::string boundary = randomBoundary();
    while (bytes.find(boundary) != std::string::npos) boundary = randomBoundary();
    std::string body;
    // The extra 512 bytes are room for the boundaries, part headers and metadata, which avoids a
    // second copy of a large file as the body grows. Longer metadata merely costs that copy.
    body.reserve(bytes.size() + 512);
    body += "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
    body += jsonToString(metadata);
    // The line break before each boundary belongs to the boundary, not to the part, so the file's
    // bytes arrive unchanged. The order is fixed too: metadata first, then the content.
    body += "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += bytes;
    body += "\r\n--" + boundary + "--\r\n";
    // Clearing alone would keep the memory; this asks for it back before an upload that may last
    // minutes.
    bytes.clear();
    bytes.shrink_to_fit();

    const DriveAnswer answer =
        googlePost(googleDriveAddress() + "/upload/drive/v2/files?uploadType=multipart",
                   {bearer(accessToken), "Content-Type: multipart/related; boundary=" + boundary}, body, true);
    // A 404 is passed on here, unlike in createFolder, because it can mean that the parent folder
    // no longer exists.
    return idOrRefusal(answer, true, "upload");
}

// "/rec/a.mp4" gives "a.mp4", a name without a slash stays as it is, and a path that ends in a
// slash gives "".
std::string Tools_UploadFiles::getFileNameFromPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The free space in MiB. A failed request, an unreadable quota and a full drive all give 0, so the
// caller cannot tell them apart.
int64_t Tools_UploadFiles::getspace(const std::string& accessToken) {
    const DriveAnswer answer =
        googleRequest(Method::Get, googleDriveAddress() + "/drive/v2/about", {bearer(accessToken)}, {}, false);
    uint64_t total = 0;
    uint64_t used = 0;
    if (!answer.transferred || !digitsValue(JsonRead::member(answer.body, "quotaBytesTotal"), total) ||
        !digitsValue(JsonRead::member(answer.body, "quotaBytesUsed"), used))
        return 0;
    // Over quota, Drive reports more used than the total: that leaves nothing, not 16 TiB.
    return used >= total ? 0 : static_cast<int64_t>((total - used) >> 20);
}

// 0 means deleted, a positive number is Drive's error code, such as 404 for an unknown id, and -1
// covers a failed transfer or an answer that makes no sense.
int Tools_UploadFiles::deleteFile(const std::string& accessToken, const std::string& fileId) {
    const DriveAnswer answer = googleRequest(Method::Delete, googleDriveAddress() + "/drive/v3/files/" + KZBUtils::PercentEncode(fileId),
                                             {bearer(accessToken)}, {}, false);
    if (!answer.transferred) return -1;
    // Drive confirms a deletion with an empty body. This has to come before the object test, which
    // an empty text would fail.
    if (answer.text.empty()) return 0;
    if (!answer.body.isObject()) return -1;
    if (!JsonRead::hasMember(answer.body, "error")) return 0;
    const int code = errorCode(answer.body);
    return code != 0 ? code : -1;
}

// Returns the answer's JSON text unparsed, "401" for a refused token, or "" for other failures.
// One request fetches at most 20 children, oldest first, and no further pages are asked for.
std::string Tools_UploadFiles::getFileList(const std::string& accessToken, const std::string& folderId) {
    const DriveAnswer answer = googleRequest(
        Method::Get, googleDriveAddress() + "/drive/v2/files/" + KZBUtils::PercentEncode(folderId) + "/children?orderBy=createdDate&maxResults=20",
        {bearer(accessToken)}, {}, false);
    if (!answer.transferred || !answer.body.isObject()) return {};
    if (!JsonRead::hasMember(answer.body, "error")) return answer.text;
    return errorCode(answer.body) == 401 ? "401" : "";
}

// Copies the parts into a request object and lets it sign and send with a fresh handle. The answer
// and its headers stay in locals, so the caller gets only the number, which is libcurl's own init
// failure code when no handle could be made.
int Tools_UploadFiles::saveRecordingData(const std::string& accessKeyId, const std::string& secretKey,
                                         const std::string& region, const std::string&, const std::string& host,
                                         const std::string& scheme, const std::string& strUri,
                                         const std::string& payload, const std::string& /*jsonClientContext*/,
                                         const std::string& qualifier, int64_t, const std::string&) {
    AwsLambdaRequest request;
    request.accessKeyId = accessKeyId;
    request.secretKey = secretKey;
    request.region = region;
    request.host = host;
    request.scheme = scheme;
    request.uri = strUri;
    request.payload = payload;
    request.qualifier = qualifier;
    CurlEasy curl = makeCurlEasy();
    if (!curl) return CURLE_FAILED_INIT;
    std::string answer;
    std::string answerHeaders;
    return request.invoke(curl.get(), answer, answerHeaders);
}

// Appends without looking for an equal key, so a repeated key gives a second entry and the order
// of the calls is kept.
void Tools_UploadFiles::pushbackHeader2(std::vector<AwsSigV4::KeyValue_t>& headers, const std::string& key,
                                        const std::string& value) {
    headers.push_back({key, value});
}
