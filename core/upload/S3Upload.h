#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Amazon S3 object PUTs signed with Signature Version 4 (header form, one chunk, service
// "s3"): the clip cache's uploads (LocalStorageB2Cache::S3FileUpload) and the snapshot
// share upload (S3FileUpload_main). One blocking request per call on the caller's thread,
// no retry, nothing kept between calls; calls on several threads share nothing.
//
// Result texts: the object's 32-character ETag on success; "000" when the host name did
// not resolve (the resolver's configuration is read again afterwards); the HTTP status
// in decimal when it is neither 0 nor 200; "" for anything else (a missing argument, a
// stop, a transport failure, a 200 without a usable ETag).
class S3Upload {
public:
    struct Put {
        std::string secretKey;
        std::string fileName;  // the object key, no leading '/'; its first segment picks the class
        const char* body = nullptr;  // not copied; valid for the call
        uint64_t length = 0;
        std::string host;  // the bucket's host name: URL and signed "host"
        std::string region;
        std::string accessKeyId;
    };
    struct Transfer {
        std::string resolve;  // "" or one entry "host:443:address"
        bool askDnsServers = false;  // the resolvers of "uploadDnsServers", when libcurl can
        long connectSeconds = 30;
        long totalSeconds = 180;
        // Null: no stop tests. Otherwise read before the settings, before the transfer,
        // about once a second during it (a false aborts it) and after it; false at any of
        // these gives "" and no report.
        std::function<bool()> running;
        // Null: none. Gets the text of a transport failure other than an unresolved name.
        std::function<void(int code, const std::string& why)> reportFailure;
    };

    // Signs and sends one PUT: public-read, the storage class of the key, the payload's
    // SHA-256 signed and sent. Credentials never reach a log line.
    static std::string put(const Put& put, const Transfer& transfer);

    // "REDUCED_REDUNDANCY" for the first key segment "4h", "STANDARD_IA" for "30d",
    // "STANDARD" for anything else (a key without '/' is compared whole).
    static std::string storageClass(const std::string& fileName);
    // The 13-line canonical request of a PUT (no line feed at the end).
    static std::string canonicalRequest(const std::string& fileName, uint64_t length, const std::string& host,
                                        const std::string& payloadHash, const std::string& timeStamp,
                                        const std::string& storageClass);
    // The S3 endpoint of a region: the setting "s3SpecialRegionHost" for the region of
    // "s3SpecialRegion" (by default cn-north-1, whose endpoint lies under a domain of its
    // own), else "s3." + region + "." + the setting "s3DomainSuffix". Each setting falls
    // back to the build's default when empty.
    static std::string regionalHost(const std::string& region);
    // The bucket's virtual-hosted name: bucket + "." + regionalHost(region).
    static std::string bucketHost(const std::string& bucket, const std::string& region);
    // The object's path-style address: "https://" + regionalHost(region) + "/" + bucket +
    // "/" + key.
    static std::string objectUrl(const std::string& bucket, const std::string& region, const std::string& key);
    // The 32 characters after the first "ETag: \"" of a response (headers included),
    // found in any letter case; "" when there is none. Pure.
    static std::string etagFromResponse(const std::string& response);
};

// The signing pieces of the S3 PUT, each call with digests of its own.
// The current UTC time ("%Y%m%dT%H%M%SZ", SystemClock) into `buffer` (30 zeroed bytes);
// its length (16), or -1 and nothing written when `buffer` is null.
int GetGmtTime(char* buffer);
// The SHA-256 of the bytes as 64 lower-case hex digits.
std::string mySha256(const char* data, int length);
// The raw 32-byte HMAC-SHA256 of `message` under the key: the chain's later links and
// the signature take the previous digest, its first link ("AWS4" + secret) a constant key.
std::string myHmacSha256(const unsigned char* key, int keyLength, const std::string& message);
std::string myHmacSha256_1(const char* key, int keyLength, const std::string& message);

// The snapshot share upload: S3Upload::put to bucketHost(bucketName, region), asking for
// the resolvers of "uploadDnsServers", 40 s to connect and 90 s in all, no stop tests and
// no report. `bucketName` must not be empty. Runs on its caller's thread (the detection
// worker).
std::string S3FileUpload_main(const std::string& secretKey, const std::string& fileName, const char* body,
                              uint64_t length, const std::string& bucketName, std::string region,
                              std::string accessKeyId);

// The snapshot upload loop: once a second, serves an upload status of 1 in the account
// (the latest motion snapshot to "<plan prefix>share/<upload file name>", then a 0x41
// event with "type" and, when stored, "SnapshotUrl"). upLoadS3File_main runs it for ever
// (nothing in the hub starts it); runSnapshotUploadLoop runs it while `keepRunning` says
// so, checked before each pass.
void* upLoadS3File_main(void* unused);
void runSnapshotUploadLoop(const std::function<bool()>& keepRunning);
