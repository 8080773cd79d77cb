#include "core/upload/S3Upload.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "core/upload/AwsSigV4.h"
#include "core/upload/LocalStorageB2Cache.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OwnNetns.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SigV4StandIn.h"

namespace {

const std::string kAccess = "AKIDS3TEST";
const std::string kSecret = "s3-secret/not+for=logs";
const std::string kBucket = "clips";
// Has to agree with kBucket and with the domain suffix stored in SetUp: bucket, then s3, region
// and suffix. The signature covers this name, so the pieces can't drift apart.
const std::string kHost = "clips.s3.us-east-1.velqon.test";
// A certificate wildcard stands for one label, here the bucket. A test for another region needs
// its own entry, or the TLS name check fails.
const std::string kNames = "DNS:*.s3.us-east-1.velqon.test,DNS:*.s3.eu-west-2.velqon.test,DNS:*.s3.cn-north-1.velqon-cn.test";

struct Frame {
    uint8_t cmd;
    std::string payload;
    int32_t mode;
    uint32_t dest;
};

// The S3 stand-in answering for every host (connect-to), the regional endpoints under test
// names, and a cloud link without threads whose frames the test reads.
class S3Uploads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // With the variable set, standIn stays null. SetUp checks for that, but requests() does
        // not, so a test meant for such a run must not call it.
        if (!std::getenv("VELQON_TEST_IN_NETNS")) standIn = std::make_unique<SigV4StandIn>("s3", kNames, kAccess, kSecret);
    }
    static void TearDownTestSuite() { standIn.reset(); }

    void SetUp() override {
        // SYSTEM_WRITABLE_PATH keeps a bare pointer into this string, so the string is a member
        // and must not be changed while a test runs.
        m_writable = m_scratch.path().string() + "/";
        // Dropping the old instance first means the settings are created again after the path has
        // moved to the scratch directory, without values left by an earlier test.
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_writable.data();
        UserDefault* settings = UserDefault::getInstance();
        settings->setStringForKey("s3DomainSuffix", "velqon.test");
        settings->setStringForKey("s3SpecialRegionHost", "s3.cn-north-1.velqon-cn.test");
        if (standIn) {
            standIn->configure(settings, {""});
            standIn->script("[]");
            // Marks where this test's requests begin. If earlier tests left 5 and one upload
            // follows, requests() returns the sixth alone.
            m_seen = standIn->requests().size();
        }
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.startThreads = false;
        m_link = std::make_unique<LinuxNetMgr>(std::move(options));
        // The tap runs on whichever thread sends the frame, which can be an uploader thread, so
        // the list is guarded by a mutex.
        m_link->setFrameTap([this](uint8_t cmd, uint8_t, const std::string& payload, int32_t mode, uint32_t dest) {
            std::lock_guard<std::mutex> guard(m_framesMutex);
            m_frames.push_back({cmd, payload, mode, dest});
        });
        AccountData::setCloudLink(m_link.get());
    }
    // Taken down in the reverse order of use: the account lets go of the raw link pointer before
    // the link is destroyed, and the path is restored before m_writable dies with the fixture.
    void TearDown() override {
        AccountData::setCloudLink(nullptr);
        m_link->setFrameTap(nullptr);
        m_link.reset();
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_savedWritablePath;
    }

    std::vector<MYJson::Value> requests() const {
        std::vector<MYJson::Value> all = standIn->requests();
        // The min keeps the start iterator within the list should it ever be shorter than the
        // mark; the result is then empty.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(m_seen, all.size())), all.end()};
    }
    std::vector<Frame> frames() {
        std::lock_guard<std::mutex> guard(m_framesMutex);
        // Returns a copy made under the lock, so callers can read it while uploads go on.
        return m_frames;
    }
    // A started clip cache of camera 77.
    static std::unique_ptr<LocalStorageB2Cache> runningCache() {
        auto cache = std::make_unique<LocalStorageB2Cache>();
        // The 77 given here is the number that later shows up as cameraId in the error frame.
        cache->init(77);
        t_VideoHeader header;
        prepareVideoHeader(header);
        cache->start(header, "");
        return cache;
    }
    static std::string upload(LocalStorageB2Cache& cache, const std::string& key, const std::string& body,
                              const std::string& secret = kSecret, const std::string& resolve = "") {
        return cache.S3FileUpload(secret, key, body.data(), body.size(), kHost, "us-east-1", resolve, kAccess);
    }

    static std::unique_ptr<SigV4StandIn> standIn;
    ScratchDir m_scratch;
    std::string m_writable;
    size_t m_seen = 0;
    // Initialised when the fixture is constructed, which is before SetUp overwrites the global.
    char* m_savedWritablePath = SYSTEM_WRITABLE_PATH;
    std::unique_ptr<LinuxNetMgr> m_link;
    std::mutex m_framesMutex;
    std::vector<Frame> m_frames;
};
std::unique_ptr<SigV4StandIn> S3Uploads::standIn;

// The digest is binary and may hold zero bytes, so the string is built with an explicit size. The
// result has 32 lower-case hex digits, the form in which a successful upload reports its ETag.
std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    return AwsSigV4::StringToHexString(std::string(reinterpret_cast<const char*>(digest), size));
}

// Each HMAC output is the key of the next: the prefixed secret signs the date, then that result
// signs region, service and the closing word. The links are raw 32-byte values, so their length is
// passed explicitly.
TEST(S3Signing, KeyChainOfThePublishedExample) {
    const std::string first = "AWS4wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    std::string link = myHmacSha256_1(first.data(), static_cast<int>(first.size()), "20120215");
    for (const char* part : {"us-east-1", "iam", "aws4_request"})
        link = myHmacSha256(reinterpret_cast<const unsigned char*>(link.data()), 32, part);
    EXPECT_EQ(AwsSigV4::StringToHexString(link), "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
    EXPECT_EQ(mySha256("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(GetGmtTime(nullptr), -1);
    // This is the last second of January 2024 in UTC, so an offset of even one second forward
    // changes day and month in the text. The returned 16 counts the characters without the
    // terminator.
    FakeClock clock(1706745599);
    char buffer[30] = {};
    EXPECT_EQ(GetGmtTime(buffer), 16);
    EXPECT_STREQ(buffer, "20240131T235959Z");
}

// The header name must follow a line break, which is why the same header at the very start of the
// text is not found. Fewer than 32 characters after the quote give an empty result, not a partial
// digest.
TEST(S3Signing, EtagIsFoundInAnyCaseAfterItsQuote) {
    const std::string digest = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(S3Upload::etagFromResponse("HTTP/1.1 200 OK\r\nETag: \"" + digest + "\"\r\n\r\n"), digest);
    EXPECT_EQ(S3Upload::etagFromResponse("HTTP/2 200\r\netag: \"" + digest + "\"\r\n\r\n"), digest);
    EXPECT_EQ(S3Upload::etagFromResponse("HTTP/1.1 200 OK\r\nx: 1\r\n\r\n"), "");
    EXPECT_EQ(S3Upload::etagFromResponse("ETag: \"" + digest + "\""), "") << "at the very start";
    EXPECT_EQ(S3Upload::etagFromResponse("\nETag: \"0123\"\r\n"), "") << "too short to hold a digest";
    EXPECT_EQ(S3Upload::etagFromResponse(""), "");
}

TEST_F(S3Uploads, TheCanonicalRequestIsSignedByteForByte) {
    // Freezes the time before the upload, since the date goes into both the header and the signed
    // text.
    FakeClock clock(1706745599);
    auto cache = runningCache();
    const std::string body = "clip bytes";
    EXPECT_EQ(upload(*cache, "4h/77/1706745599.fm", body), md5Hex(body));
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]["signed"].asBool()) << sent[0]["why"].asString();
    const std::string hash = AwsSigV4::StringToHexString(AwsSigV4::Sha256(body));
    // The signed text in order: method, path, an empty query line, the headers in lower case
    // sorted by name, a blank line, the list of signed names and the body hash. The length 10 is
    // that of "clip bytes".
    EXPECT_EQ(sent[0]["canonical"].asString(),
              "PUT\n/4h/77/1706745599.fm\n\ncontent-length:10\ncontent-type:application/octet-stream\nhost:" + kHost +
                  "\nx-amz-acl:public-read\nx-amz-content-sha256:" + hash +
                  "\nx-amz-date:20240131T235959Z\nx-amz-storage-class:REDUCED_REDUNDANCY\n\ncontent-length;content-"
                  "type;host;x-amz-acl;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n" +
                  hash);
    // Host, Content-Length and Accept are left out; the others must arrive in exactly this order,
    // which differs from the sorted order used for signing.
    std::vector<std::string> ours;
    for (const MYJson::Value& pair : sent[0]["headers"]) {
        const std::string name = pair[0].asString();
        if (name != "Host" && name != "Content-Length" && name != "Accept") ours.push_back(name);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type", "x-amz-acl", "Authorization", "X-Amz-Date",
                                              "x-amz-storage-class", "x-amz-content-sha256"}));
    EXPECT_EQ(standIn->object("4h/77/1706745599.fm"), body);
    EXPECT_EQ(standIn->objectInfo("4h/77/1706745599.fm")["acl"].asString(), "public-read");
}

struct ClassCase {
    const char* name;
    const char* key;
    const char* storageClass;
    // GoogleTest finds this by argument lookup and prints the case name; otherwise it would dump
    // the struct's bytes, pointers included.
    friend void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }
};

class StorageClasses : public S3Uploads, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(StorageClasses, FollowTheKeysFirstSegment) {
    auto cache = runningCache();
    // A length of 32 means a digest came back. Failures give an empty text or a three-digit code,
    // so this also proves the upload worked.
    EXPECT_EQ(upload(*cache, GetParam().key, "x").size(), 32u);
    EXPECT_EQ(standIn->objectInfo(GetParam().key)["storage_class"].asString(), GetParam().storageClass);
    EXPECT_EQ(S3Upload::storageClass(GetParam().key), GetParam().storageClass);
}

// The last two cases fix the matching rule: "30d" without a slash still counts as a whole segment,
// while "30dx" merely begins with it and falls back to STANDARD.
INSTANTIATE_TEST_SUITE_P(Cases, StorageClasses,
                         ::testing::Values(ClassCase{"FourHours", "4h/12/clip.fm", "REDUCED_REDUNDANCY"},
                                           ClassCase{"ThirtyDays", "30d/12/clip.fm", "STANDARD_IA"},
                                           ClassCase{"SevenDays", "7d/12/clip.fm", "STANDARD"},
                                           ClassCase{"ThirtyDaysAlone", "30d", "STANDARD_IA"},
                                           ClassCase{"ThirtyDaysAndMore", "30dx/12/clip.fm", "STANDARD"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A null pointer with size zero is a valid body: it is sent, signed with the hash of no bytes, and
// answered with the MD5 of nothing.
TEST_F(S3Uploads, AnEmptyBodyIsSignedAsNoBytes) {
    auto cache = runningCache();
    EXPECT_EQ(cache->S3FileUpload(kSecret, "4h/empty.fm", nullptr, 0, kHost, "us-east-1", "", kAccess), md5Hex(""));
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]["signed"].asBool()) << sent[0]["why"].asString();
    EXPECT_EQ(sent[0]["body_length"].asInt(), 0);
}

// The cache is running for the first five calls, so it is the one empty argument that stops each
// of them. After that the arguments are complete and the cache's state is the reason. Refusals are
// silent: no request and no frame.
TEST_F(S3Uploads, AMissingArgumentOrAStoppedCacheSendsNothing) {
    auto cache = runningCache();
    const std::string b = "x";
    EXPECT_EQ(cache->S3FileUpload("", "k", b.data(), 1, kHost, "us-east-1", "", kAccess), "");
    EXPECT_EQ(cache->S3FileUpload(kSecret, "", b.data(), 1, kHost, "us-east-1", "", kAccess), "");
    EXPECT_EQ(cache->S3FileUpload(kSecret, "k", b.data(), 1, "", "us-east-1", "", kAccess), "");
    EXPECT_EQ(cache->S3FileUpload(kSecret, "k", b.data(), 1, kHost, "", "", kAccess), "");
    EXPECT_EQ(cache->S3FileUpload(kSecret, "k", b.data(), 1, kHost, "us-east-1", "", ""), "");
    EXPECT_EQ(S3FileUpload_main(kSecret, "k", b.data(), 1, "", "us-east-1", kAccess), "");
    cache->stop();
    EXPECT_EQ(upload(*cache, "4h/k.fm", b), "");
    LocalStorageB2Cache neverStarted;
    neverStarted.init(77);
    EXPECT_EQ(upload(neverStarted, "4h/k.fm", b), "");
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(frames().empty());
}

struct AnswerCase {
    const char* name;
    const char* script;  // the stand-in's switches
    bool wrongSecret;
    const char* result;  // "md5": the body's digest
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class S3Answers : public S3Uploads, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(S3Answers, BecomeTheResultText) {
    const AnswerCase& c = GetParam();
    standIn->script(c.script);
    auto cache = runningCache();
    const std::string body(1000, 'c');
    std::string secret = kSecret;
    // Flips the lowest bit of the fourth character, turning "s3-secret" into "s3-recret". The
    // length stays the same, so the signature alone gives the change away and the answer is 403.
    if (c.wrongSecret) secret[3] ^= 1;
    const std::string expected = std::string(c.result) == "md5" ? md5Hex(body) : c.result;
    EXPECT_EQ(upload(*cache, "7d/77/answer.fm", body, secret), expected);
    EXPECT_TRUE(frames().empty()) << "answers are judged by the worker, not reported here";
}

// An error status becomes its number as text, while a stored object whose answer lacks an ETag
// gives an empty text. Callers can therefore tell a rejection from an answer without a digest.
INSTANTIATE_TEST_SUITE_P(
    Cases, S3Answers,
    ::testing::Values(AnswerCase{"Stored", "[]", false, "md5"}, AnswerCase{"OneSecretByteChanged", "[]", true, "403"},
                      AnswerCase{"Unauthorized", R"([{"status": 401}])", false, "401"},
                      AnswerCase{"NotFound", R"([{"status": 404}])", false, "404"},
                      AnswerCase{"ServerError", R"([{"status": 500}])", false, "500"},
                      AnswerCase{"NoEtag", R"([{"etag": "none"}])", false, ""},
                      AnswerCase{"LowerCaseEtag", R"([{"etag": "lower"}])", false, "md5"}),
    [](const auto& info) { return std::string(info.param.name); });

// 200000 passes and 300000 fails, so the limit lies between the two. Going over it counts as a
// transport failure, which unlike an error status also sends a frame.
TEST_F(S3Uploads, AnAnswerPastTheLimitIsAFailedTransfer) {
    auto cache = runningCache();
    const std::string body(1000, 'c');
    standIn->script(R"([{"flood": 200000}])");
    EXPECT_EQ(upload(*cache, "7d/77/long.fm", body, kSecret), md5Hex(body)) << "long, but within the limit";
    EXPECT_TRUE(frames().empty());
    standIn->script(R"([{"flood": 300000}])");
    EXPECT_EQ(upload(*cache, "7d/77/flood.fm", body, kSecret), "");
    ASSERT_EQ(frames().size(), 1u);
    EXPECT_NE(frames()[0].payload.find("cameraId"), std::string::npos) << frames()[0].payload;
}

TEST_F(S3Uploads, ARefusedPortGivesNothingAndOneErrorFrameNamingTheCamera) {
    UserDefault::getInstance()->setStringForKey("httpsConnectTo", ":443:" + std::to_string(closedLoopbackPort()));
    auto cache = runningCache();
    EXPECT_EQ(upload(*cache, "4h/77/refused.fm", "x"), "");
    std::vector<Frame> sent = frames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmd, FRAME_CMD_NET_ERROR);
    EXPECT_EQ(sent[0].mode, 253);
    EXPECT_EQ(sent[0].dest, 0xFFFFFFFFu);
    // Compared byte for byte, including the missing spaces. The 7 and the English text are
    // libcurl's code and message for a failed connection.
    EXPECT_EQ(sent[0].payload, "S3 file Upload上传失败 error code :7strerror:Couldn't connect to server cameraId:77");

    const std::string b = "x";
    EXPECT_EQ(S3FileUpload_main(kSecret, "1d/share/a.jpg", b.data(), 1, kBucket, "us-east-1", kAccess), "");
    // Still the one frame from the clip upload above.
    EXPECT_EQ(frames().size(), 1u) << "the snapshot upload reports nothing";
}

TEST_F(S3Uploads, AStopAbortsATransferUnderWay) {
    standIn->script(R"([{"slow": 100}])");
    auto cache = runningCache();
    // The large body together with the slow script keeps the transfer going long enough for stop()
    // to catch it midway.
    const std::string body(200000, 's');
    std::string result = "unset";
    std::thread uploader([&] { result = upload(*cache, "4h/77/slow.fm", body); });
    bool started = false;
    for (int i = 0; i < 400 && !started; ++i) {
        for (const MYJson::Value& r : requests()) started |= r.isMember("started");
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Not an ASSERT: returning here with the thread still joinable would end the whole program
    // through std::terminate.
    EXPECT_TRUE(started);
    cache->stop();
    // The uploader writes result without a lock, so it may be read only after the join.
    uploader.join();
    EXPECT_EQ(result, "");
    EXPECT_TRUE(frames().empty());
    for (const MYJson::Value& r : requests()) EXPECT_FALSE(r.isMember("method")) << "cut before the answer";
}

// The snapshot function builds the host itself from bucket and region. The first two regions use
// the domain suffix setting, while cn-north-1 takes the special host setting whole.
TEST_F(S3Uploads, TheSignedHostIsTheUrlsInEveryRegion) {
    const std::string b = "snapshot";
    for (const char* region : {"us-east-1", "eu-west-2", "cn-north-1"}) {
        const std::string key = std::string("1d/share/") + region + ".jpg";
        EXPECT_EQ(S3FileUpload_main(kSecret, key, b.data(), b.size(), kBucket, region, kAccess), md5Hex(b)) << region;
        EXPECT_EQ(standIn->object(key), b);
    }
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["host"].asString(), "clips.s3.us-east-1.velqon.test");
    EXPECT_EQ(sent[1]["host"].asString(), "clips.s3.eu-west-2.velqon.test");
    EXPECT_EQ(sent[2]["host"].asString(), "clips.s3.cn-north-1.velqon-cn.test");
    for (const MYJson::Value& r : sent) EXPECT_TRUE(r["signed"].asBool()) << r["why"].asString();
    EXPECT_EQ(standIn->objectInfo("1d/share/us-east-1.jpg")["storage_class"].asString(), "STANDARD");
    // Object URLs carry the bucket in the path, whereas the uploads above carry it in the host
    // name.
    EXPECT_EQ(S3Upload::objectUrl(kBucket, "cn-north-1", "1d/share/x.jpg"),
              "https://s3.cn-north-1.velqon-cn.test/clips/1d/share/x.jpg");
    EXPECT_EQ(S3Upload::objectUrl(kBucket, "eu-west-2", "1d/share/x.jpg"),
              "https://s3.eu-west-2.velqon.test/clips/1d/share/x.jpg");
}

// "000" sets a failed name lookup apart from a refused connection, which gives an empty text and,
// for a clip, an error frame.
TEST_F(S3Uploads, AnUnresolvableHostGivesThreeZerosAndNoFrame) {
    if (!insideOwnNetns()) return;
    auto cache = runningCache();
    const std::string b = "x";
    EXPECT_EQ(cache->S3FileUpload(kSecret, "4h/k.fm", b.data(), 1, "clips.s3.velqon.invalid", "us-east-1", "", kAccess),
              "000");
    EXPECT_EQ(S3FileUpload_main(kSecret, "1d/share/k.jpg", b.data(), 1, "clips", "velqon.invalid", kAccess), "000");
    EXPECT_TRUE(frames().empty());
}

// With a resolve entry the connection goes to the address given while URL, Host header and
// signature keep the name: the stand-in listens on 443 in a namespace of its own.
TEST_F(S3Uploads, AResolveEntryReachesTheAddressUnderTheHostName) {
    if (!insideOwnNetns()) return;
    SigV4StandIn onItsPort("s3", kNames, kAccess, kSecret, 443);
    UserDefault::getInstance()->setStringForKey("httpsCaFile", onItsPort.caFile());
    auto cache = runningCache();
    const std::string b = "resolved";
    EXPECT_EQ(upload(*cache, "4h/77/r.fm", b, kSecret, kHost + ":443:127.0.0.1"), md5Hex(b));
    const std::vector<MYJson::Value> sent = onItsPort.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["host"].asString(), kHost);
    EXPECT_TRUE(sent[0]["signed"].asBool());
}

TEST_F(S3Uploads, NoSecretOrChainDigestInALogLineOrFrame) {
    // Capturing has to begin before the cache starts, or its first lines would be missed.
    LogCapture logs;
    auto cache = runningCache();
    upload(*cache, "4h/77/a.fm", "x");
    // The altered secret still contains kSecret, so one search finds either of them. Together the
    // three uploads cover a success, a rejected signature and a failed connection.
    upload(*cache, "4h/77/b.fm", "x", kSecret + "!");
    UserDefault::getInstance()->setStringForKey("httpsConnectTo", ":443:" + std::to_string(closedLoopbackPort()));
    upload(*cache, "4h/77/c.fm", "x");
    std::vector<std::string> lines = logs.lines();
    for (const Frame& f : frames()) lines.push_back(f.payload);
    std::string signature;
    std::string date;
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_FALSE(sent.empty());
    for (const MYJson::Value& pair : sent[0]["headers"]) {
        // The signature is the last field of the header, so it is the text after the final equals
        // sign: 64 hex digits.
        if (pair[0].asString() == "Authorization") signature = pair[1].asString().substr(pair[1].asString().rfind('=') + 1);
        // The clock is real here, so the day for the key chain is taken from the request itself,
        // its first eight characters.
        if (pair[0].asString() == "X-Amz-Date") date = pair[1].asString().substr(0, 8);
    }
    ASSERT_EQ(signature.size(), 64u);
    std::vector<std::string> secrets{kSecret, signature};
    const std::string first = "AWS4" + kSecret;
    // Derives the signing keys again from the secret and that day. The links for region, service
    // and closing word are searched for both as raw bytes and as hex, since a log could show
    // either form.
    std::string link = myHmacSha256_1(first.data(), static_cast<int>(first.size()), date);
    for (const char* part : {"us-east-1", "s3", "aws4_request"}) {
        link = myHmacSha256(reinterpret_cast<const unsigned char*>(link.data()), 32, part);
        secrets.push_back(link);
        secrets.push_back(AwsSigV4::StringToHexString(link));
    }
    for (const std::string& line : lines)
        for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace
