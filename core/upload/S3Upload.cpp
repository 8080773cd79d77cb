/*
 * Signs and sends blocking object uploads to Amazon S3 and runs the loop that shares motion
 * snapshots through them. The upload hashes the body, puts that hash into a canonical request,
 * hashes that in turn, and signs the result with a key derived step by step from the secret. The
 * signed text and the request must describe the same method, path and headers, so the canonical
 * text, the header list and the libcurl options change together. The loop takes its work from the
 * account's upload status, uploads with the account's credentials and reports the outcome as an
 * event over the cloud link.
 */
#include "core/upload/S3Upload.h"

#include <resolv.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>

#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/CurlEasy.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/SystemClock.h"
#include "core/foundation/UserDefault.h"
#include "core/upload/AwsSigV4.h"
#include "core/upload/HttpsSetup.h"
#include "core/upload/Tools_UploadFiles.h"

namespace {

// The names must stand in alphabetical order and match, one for one, the header lines that
// canonicalRequest writes; the same text goes into the Authorization header. A header added in one
// place only makes S3 reject the signature.
constexpr const char* kSignedHeaders =
    "content-length;content-type;host;x-amz-acl;x-amz-content-sha256;x-amz-date;x-amz-storage-class";
constexpr int32_t kAesFrame = 254;
constexpr uint32_t kToServer = 0xFFFFFFFF;
constexpr uint32_t kOneSecond = 1000000;

std::string settingOr(const char* key, const char* fallback) {
    std::string value = UserDefault::getInstance()->getStringForKey(key);
    return value.empty() ? std::string(fallback) : value;
}

const unsigned char* bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Aborts a transfer once the caller's run flag clears; libcurl calls it at least once a
// second, so a stop never waits for a slow upload's time-out.

}  // namespace

// Copies the 16 characters without a terminating zero, which is why the caller's buffer must be
// zeroed beforehand. A time that strftime cannot fit gives length 0 and leaves the buffer
// untouched; put then sees an empty stamp and gives up.
int GetGmtTime(char* buffer) {
    if (!buffer) return -1;
    const time_t seconds = SystemClock::current().now().tv_sec;
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    char text[30] = {};
    const size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    std::memcpy(buffer, text, length);
    return static_cast<int>(length);
}

// A negative length gives an empty text instead of a digest, and put takes an empty digest as a
// failure.
std::string mySha256(const char* data, int length) {
    if (length < 0) return {};
    return AwsSigV4::StringToHexString(AwsSigV4::Sha256(data ? data : "", static_cast<size_t>(length)));
}

std::string myHmacSha256(const unsigned char* key, int keyLength, const std::string& message) {
    return AwsSigV4::HmacSha256(key, static_cast<size_t>(keyLength), message);
}

std::string myHmacSha256_1(const char* key, int keyLength, const std::string& message) {
    return AwsSigV4::HmacSha256(key, static_cast<size_t>(keyLength), message);
}

// The whole first segment is compared, not just its start: "4h/share/a.jpg" gives
// "REDUCED_REDUNDANCY", while "4hx/a.jpg" gives "STANDARD".
std::string S3Upload::storageClass(const std::string& fileName) {
    const std::string prefix = fileName.substr(0, fileName.find('/'));
    if (prefix == "4h") return "REDUCED_REDUNDANCY";
    if (prefix == "30d") return "STANDARD_IA";
    return "STANDARD";
}

// The empty line after the path is the query string, which this request does not have. The path is
// fileName exactly as given, and put builds the URL from the same text, so both sides of the
// signature agree. The payload hash appears twice: as a header value and as the last line.
std::string S3Upload::canonicalRequest(const std::string& fileName, uint64_t length, const std::string& host,
                                       const std::string& payloadHash, const std::string& timeStamp,
                                       const std::string& storageClass) {
    return "PUT\n/" + fileName + "\n\ncontent-length:" + std::to_string(length) +
           "\ncontent-type:application/octet-stream\nhost:" + host + "\nx-amz-acl:public-read\nx-amz-content-sha256:" +
           payloadHash + "\nx-amz-date:" + timeStamp + "\nx-amz-storage-class:" + storageClass + "\n\n" +
           kSignedHeaders + "\n" + payloadHash;
}

std::string S3Upload::regionalHost(const std::string& region) {
    if (region == settingOr("s3SpecialRegion", VELQON_S3_SPECIAL_REGION))
        return settingOr("s3SpecialRegionHost", VELQON_S3_SPECIAL_REGION_HOST);
    return "s3." + region + "." + settingOr("s3DomainSuffix", VELQON_S3_DOMAIN_SUFFIX);
}

// For bucket "b" and an ordinary region "r" this gives "b.s3.r." followed by the domain suffix.
// The bucket is part of the host here, so it must not appear in the path as well.
std::string S3Upload::bucketHost(const std::string& bucket, const std::string& region) {
    return bucket + "." + regionalHost(region);
}

std::string S3Upload::objectUrl(const std::string& bucket, const std::string& region, const std::string& key) {
    return "https://" + regionalHost(region) + "/" + bucket + "/" + key;
}

// Relies on the headers being part of the response. From the match at p, 7 characters are skipped
// (the name, colon, space and opening quote) and 32 are taken, hence the need for p + 39
// characters. Only the first match counts, and one at position 0 is refused because a response
// begins with its status line. The lambda lowers only the response's letter, so kName must stay in
// lower case.
std::string S3Upload::etagFromResponse(const std::string& response) {
    static constexpr char kName[] = "etag";
    const auto at = std::search(response.begin(), response.end(), kName, kName + 4,
                                [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    const size_t p = static_cast<size_t>(at - response.begin());
    if (at == response.end() || p == 0 || p + 39 > response.size()) return {};
    return response.substr(p + 7, 32);
}

std::string S3Upload::put(const Put& put, const Transfer& transfer) {
    // The length is capped at INT_MAX because mySha256 takes an int; a larger value would not
    // survive the cast below.
    if (put.fileName.empty() || put.secretKey.empty() || put.host.empty() || put.region.empty() ||
        put.accessKeyId.empty() || put.length > static_cast<uint64_t>(INT_MAX))
        return {};
    char stamp[30] = {};
    GetGmtTime(stamp);
    const std::string timeStamp(stamp);
    if (timeStamp.empty()) return {};
    const char* body = put.body ? put.body : "";
    const std::string payloadHash = mySha256(body, static_cast<int>(put.length));
    if (payloadHash.empty()) return {};
    const std::string storage = storageClass(put.fileName);

    const std::string canonical = canonicalRequest(put.fileName, put.length, put.host, payloadHash, timeStamp, storage);
    const std::string canonicalHash = mySha256(canonical.data(), static_cast<int>(canonical.size()));
    if (canonicalHash.empty()) return {};
    // The date is the stamp's first eight characters: "20240131T101500Z" gives "20240131". Date,
    // region, service and terminator must be the same in the scope and in the key chain below, so
    // one stamp serves for everything.
    const std::string date = timeStamp.substr(0, 8);
    const std::string scope = date + "/" + put.region + "/s3/aws4_request";
    const std::string toSign = "AWS4-HMAC-SHA256\n" + timeStamp + "\n" + scope + "\n" + canonicalHash;
    const std::string firstKey = "AWS4" + put.secretKey;
    // Each digest is the key for the next: date, region, "s3", "aws4_request", in that order. The
    // last link then keys the signature itself. The digests are raw bytes and may contain zeros,
    // so their length is passed along.
    std::string link = myHmacSha256_1(firstKey.data(), static_cast<int>(firstKey.size()), date);
    for (const std::string& part : {put.region, std::string("s3"), std::string("aws4_request")})
        link = myHmacSha256(bytes(link), static_cast<int>(link.size()), part);
    const std::string signature =
        AwsSigV4::StringToHexString(myHmacSha256(bytes(link), static_cast<int>(link.size()), toSign));
    if (signature.empty()) return {};

    CurlHeaders headers;
    // Host and Content-Length are signed too but not listed here: libcurl writes them from the URL
    // and the body size. The explicit Content-Type replaces the form type that libcurl would send
    // with POSTFIELDS.
    for (const std::string& line :
         {std::string("Content-Type: application/octet-stream"), std::string("x-amz-acl: public-read"),
          "Authorization: AWS4-HMAC-SHA256 Credential=" + put.accessKeyId + "/" + scope +
              ", SignedHeaders=" + kSignedHeaders + ", Signature=" + signature,
          "X-Amz-Date:" + timeStamp, "x-amz-storage-class:" + storage, "x-amz-content-sha256:" + payloadHash})
        if (!HttpsSetup::appendLine(headers, line)) return {};
    const std::string url = "https://" + put.host + "/" + put.fileName;

    CurlEasy curl = makeCurlEasy();
    if (!curl) return {};
    if (transfer.running && !transfer.running()) return {};
    CURL* handle = curl.get();
    // libcurl keeps only a pointer to a list given as an option, so the lists stay in locals until
    // the transfer is over.
    const CurlHeaders connectTo = HttpsSetup::apply(handle);
    CurlHeaders resolve;
    if (!transfer.resolve.empty()) {
        if (!HttpsSetup::appendLine(resolve, transfer.resolve)) return {};
        curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve.get());
    }
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (transfer.askDnsServers) HttpsSetup::askDnsServers(handle);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    // Puts the response headers into the same text as the body, which is where etagFromResponse
    // finds the ETag.
    curl_easy_setopt(handle, CURLOPT_HEADER, 1L);
    // POSTFIELDS alone would make this a POST; this replaces the method word and leaves the body
    // handling as it is.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(put.length));
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    std::string response;
    CurlTextUpTo sink{&response, Tools_UploadFiles::kAnswerLimit};
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Tools_UploadFiles::writeUpToCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, transfer.connectSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, transfer.totalSeconds);
    if (transfer.running) {
        HttpsSetup::abortWhen(handle, &transfer.running);
        if (!transfer.running()) {
            SystemClock::current().sleepMicros(100000);
            return {};
        }
    }

    std::string result;
    const CURLcode code = curl_easy_perform(handle);
    // Read again after the transfer, so an abort caused by a stop is not reported as a failure. A
    // stop that comes just as the upload succeeds also gives "", although the object may already
    // be stored.
    const bool stopped = transfer.running && !transfer.running();
    if (code != CURLE_OK) {
        if (code == CURLE_COULDNT_RESOLVE_HOST) {
            result = "000";
        } else if (!stopped && transfer.reportFailure) {
            transfer.reportFailure(static_cast<int>(code), curl_easy_strerror(code));
        }
    } else if (!stopped) {
        long status = 0;
        // A 403 becomes "403", for instance. Status 0 and 200 both go on to the ETag search, so a
        // 200 without an ETag still ends as "".
        if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0 && status != 200)
            result = std::to_string(status);
        else
            result = etagFromResponse(response);
    }
    // Closes the handle while the lists it points to still exist; they are declared after it and
    // would otherwise be destroyed first.
    curl.reset();
    if (result == "000") res_init();
    log("s3 upload %s: %s", put.fileName.c_str(), result.empty() ? "failed" : result.c_str());
    return result;
}

std::string S3FileUpload_main(const std::string& secretKey, const std::string& fileName, const char* body,
                              uint64_t length, const std::string& bucketName, std::string region,
                              std::string accessKeyId) {
    // Has to be tested here: with an empty bucket the host would be "." plus the regional host,
    // which is not empty and would pass put's own check.
    if (bucketName.empty()) return {};
    S3Upload::Put put;
    put.secretKey = secretKey;
    put.fileName = fileName;
    put.body = body;
    put.length = length;
    // Must come before the next line, which moves the region away.
    put.host = S3Upload::bucketHost(bucketName, region);
    put.region = std::move(region);
    put.accessKeyId = std::move(accessKeyId);
    S3Upload::Transfer transfer;
    transfer.askDnsServers = true;
    transfer.connectSeconds = 40;
    transfer.totalSeconds = 90;
    return S3Upload::put(put, transfer);
}

// Status 1 asks for an upload, 2 marks it as under way and 0 ends it, whether it worked or not, so
// a failed upload is not repeated. Without credentials the status stays 1 and the next pass looks
// again. keepRunning is not consulted during a transfer, so a stop may wait for the upload's 90
// seconds plus the pause.
void runSnapshotUploadLoop(const std::function<bool()>& keepRunning) {
    AccountData* account = AccountData::getInstance();
    while (keepRunning()) {
        if (account->getCurUploadStatus() == 1 && !account->getSecretAccessKey().empty() &&
            !account->getAccessKeyId().empty()) {
            account->setCurUploadStatus(2);
            const std::string snapshot = account->getMotionSnapshotData();
            if (!snapshot.empty()) {
                std::string prefix = "4h/";
                const strTag_Storage_Space plan =
                    account->getStorageSpaceDataByCameraId(account->getCameraInfo().iCameraId);
                // A billing id of -1 keeps the default "4h/", which also selects the reduced
                // redundancy class; otherwise the plan's prefix decides both the folder and the
                // class.
                if (plan.iBillingId != -1) prefix = plan.strPrefix;
                const std::string key = prefix + "share/" + account->getCurUploadFileName();
                const std::string bucket = account->getS3Bucket();
                const std::string region = account->getS3Region();
                const std::string result = S3FileUpload_main(account->getSecretAccessKey(), key, snapshot.data(),
                                                             snapshot.size(), bucket, region, account->getAccessKeyId());
                MYJson::Value event(MYJson::objectValue);
                event["type"] = static_cast<MYJson::UInt>(account->getCurUploadType());
                // Tells an ETag of 32 characters from the short results: "", "000" or a
                // three-digit status. After a failure the event still goes out, without the
                // address.
                if (result.size() > 4) event["SnapshotUrl"] = S3Upload::objectUrl(bucket, region, key);
                AccountData::cloudLink()->sendFrame(FRAME_CMD_EVENT_PRODUCE, FRAME_CMD_REQ, jsonToString(event),
                                                    kAesFrame, kToServer, true);
            }
            account->setCurUploadStatus(0);
        }
        SystemClock::current().sleepMicros(kOneSecond);
    }
}

// Has the shape of a thread start routine. The condition is constant, so the return is not
// reached.
void* upLoadS3File_main(void*) {
    runSnapshotUploadLoop([] { return true; });
    return nullptr;
}
