#include "core/upload/Tools_UploadFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/account/AccountData.h"
#include "core/foundation/CurlEasy.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/Log.h"
#include "core/foundation/SecureRandom.h"
#include "core/foundation/UniqueFd.h"
#include "core/foundation/UserDefault.h"

namespace {

constexpr long kReportTimeoutSeconds = 30;
constexpr long kDriveConnectSeconds = 30;
constexpr long kDriveCallSeconds = 60;
// An upload may take minutes on a slow line; one that moves nothing for a minute is dead.
constexpr long kUploadStallSeconds = 60;
constexpr const char* kFolderMimeType = "application/vnd.google-apps.folder";

std::string settingOr(const char* key, const char* fallback) {
    std::string value = UserDefault::getInstance()->getStringForKey(key);
    return value.empty() ? std::string(fallback) : value;
}

// The bytes of a regular file; false when it cannot be opened or read to its end.
bool readWholeFile(const std::string& path, std::string& bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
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

bool appendHeader(CurlHeaders& headers, const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
}

// The settings every request shares: a POST of `body` (which must outlive the transfer)
// with `headers`, no signals for the time-outs (requests come from several threads),
// certificates verified, the answer appended to `answer`.
void setVerifiedPost(CURL* handle, const std::string& url, curl_slist* headers, const std::string& body,
                     std::string* answer) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendToCurlText);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, answer);
}

struct DriveAnswer {
    bool transferred = false;  // an HTTP answer arrived, whatever its status
    long status = 0;
    MYJson::Value body;
};

// One HTTPS POST to Google. `stallLimit` set: no total time-out, only a cut when nothing
// moves for that long.
DriveAnswer postToGoogle(const std::string& url, const std::vector<std::string>& headerLines, const std::string& body,
                         bool stallLimit, const char* what) {
    DriveAnswer answer;
    CurlHeaders headers;
    for (const auto& line : headerLines)
        if (!appendHeader(headers, line)) return answer;
    CurlEasy curl = makeCurlEasy();
    if (!curl) return answer;
    std::string text;
    CURL* handle = curl.get();
    setVerifiedPost(handle, url, headers.get(), body, &text);
    // Bearer tokens and the client secret never travel in the clear.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kDriveConnectSeconds);
    if (stallLimit) {
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kUploadStallSeconds);
    } else {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, kDriveCallSeconds);
    }
    const std::string caFile = UserDefault::getInstance()->getStringForKey("googleCaFile");
    if (!caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        log("google drive %s: %s", what, curl_easy_strerror(result));
        return answer;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.transferred = true;
    answer.body = jsonFromString(text);
    return answer;
}

// The code of a Drive error answer ({"error": {"code": 401, ...}}); 0 when it has none.
int errorCode(const MYJson::Value& body) {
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
    if (code != 0 || id.empty()) {
        log("google drive %s: answer %ld, error %d", what, answer.status, code);
        return {};
    }
    return id;
}

std::string formField(CURL* handle, const char* name, const std::string& value) {
    char* escaped = curl_easy_escape(handle, value.data(), static_cast<int>(value.size()));
    std::string field = std::string(name) + "=" + (escaped ? escaped : "");
    curl_free(escaped);
    return field;
}

std::string randomBoundary() {
    unsigned char bytes[16];
    SecureRandom::current().fill(bytes, sizeof bytes);
    static const char* hex = "0123456789abcdef";
    std::string out = "velqon_";
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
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

std::string Tools_UploadFiles::sendErrorInfoToServer(const std::string& reportJson) {
    CurlHeaders headers;
    for (const char* line : {"accept: application/json", "content-type: application/json", "Connection: keep-alive"})
        if (!appendHeader(headers, line)) return {};
    const std::string url = webApiAddress() + "/client_log";

    CurlEasy curl = makeCurlEasy();
    if (!curl) return {};
    std::string answer;
    CURL* handle = curl.get();
    setVerifiedPost(handle, url, headers.get(), reportJson, &answer);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kReportTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kReportTimeoutSeconds);
    return curl_easy_perform(handle) == CURLE_OK ? "OK" : "NO";
}

std::string Tools_UploadFiles::errorReport(const std::string& errorType, const MYJson::Value& extraInfo) {
    return jsonToString(AccountData::getInstance()->errorReport(errorType, extraInfo));
}

std::string Tools_UploadFiles::retrieveToken(const std::string& refreshToken, const std::string& clientId,
                                             const std::string& clientSecret) {
    CurlEasy escaper = makeCurlEasy();
    if (!escaper) return {};
    const std::string form = formField(escaper.get(), "client_id", clientId) + "&" +
                             formField(escaper.get(), "client_secret", clientSecret) + "&" +
                             formField(escaper.get(), "refresh_token", refreshToken) + "&grant_type=refresh_token";
    const DriveAnswer answer =
        postToGoogle(googleTokenUrl(), {"Content-Type: application/x-www-form-urlencoded"}, form, false, "token");
    if (!answer.transferred) return {};
    const MYJson::Value& error = JsonRead::member(answer.body, "error");
    if (errorCode(answer.body) == 401 || (error.isString() && error.asString() == "invalid_grant")) return "401";
    const std::string token = textMember(answer.body, "access_token");
    if (token.empty()) log("google drive token: answer %ld without a token", answer.status);
    return token;
}

std::string Tools_UploadFiles::createFolder(const std::string& accessToken, const std::string& name) {
    MYJson::Value metadata(MYJson::objectValue);
    metadata["title"] = name;
    metadata["mimeType"] = kFolderMimeType;
    const DriveAnswer answer =
        postToGoogle(googleDriveAddress() + "/drive/v2/files",
                     {"Authorization: Bearer " + accessToken, "Content-Type: application/json; charset=UTF-8"},
                     jsonToString(metadata), false, "folder");
    return idOrRefusal(answer, false, "folder");
}

std::string Tools_UploadFiles::multipartUpload(const std::string& accessToken, const std::string& filePath,
                                               const std::string& folderId) {
    std::string bytes;
    if (!readWholeFile(filePath, bytes)) {
        log("google drive upload: %s cannot be read", filePath.c_str());
        return {};
    }
    MYJson::Value metadata(MYJson::objectValue);
    const size_t slash = filePath.find_last_of('/');
    metadata["title"] = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
    MYJson::Value parent(MYJson::objectValue);
    parent["id"] = folderId;
    metadata["parents"].append(parent);

    // A boundary that occurs in the file would cut the part short.
    std::string boundary = randomBoundary();
    while (bytes.find(boundary) != std::string::npos) boundary = randomBoundary();
    std::string body;
    body.reserve(bytes.size() + 512);
    body += "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
    body += jsonToString(metadata);
    body += "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += bytes;
    body += "\r\n--" + boundary + "--\r\n";
    bytes.clear();
    bytes.shrink_to_fit();

    const DriveAnswer answer = postToGoogle(
        googleDriveAddress() + "/upload/drive/v2/files?uploadType=multipart",
        {"Authorization: Bearer " + accessToken, "Content-Type: multipart/related; boundary=" + boundary}, body,
        true, "upload");
    return idOrRefusal(answer, true, "upload");
}
