#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "core/upload/AwsLambdaRequest.h"
#include "core/upload/Tools_UploadFiles.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OwnNetns.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SigV4StandIn.h"

namespace {

const std::string kHost = "lambda.us-east-1.velqon.test";
const std::string kAccess = "AKIDLAMBDATEST";
const std::string kSecret = "lambda-secret-not-for-logs";
const std::string kUri = "/2015-03-31/functions/detect/invocations";
const std::string kPayload = R"({"action":"detect","camera_id":7})";

class LambdaInvoke : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // With this variable set the pointer stays null. SetUp allows for that but requests() does
        // not, so a test run in that mode must not call it.
        if (!std::getenv("VELQON_TEST_IN_NETNS"))
            standIn = std::make_unique<SigV4StandIn>("lambda", "DNS:" + kHost, kAccess, kSecret);
    }
    static void TearDownTestSuite() { standIn.reset(); }

    void SetUp() override {
        // SYSTEM_WRITABLE_PATH is a plain pointer into this string's buffer, so m_writable must
        // not change while the pointer is in place; TearDown restores the saved pointer before the
        // fixture's members are destroyed.
        m_writable = m_scratch.path().string() + "/";
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_writable.data();
        if (standIn) {
            standIn->configure(UserDefault::getInstance(), {kHost});
            standIn->script("[]");
            m_seen = standIn->requests().size();
        }
    }
    void TearDown() override {
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_savedWritablePath;
    }

    // The unused text goes in as the fourth argument, as a length and as the last argument; the
    // default "x" gives a length of 1.
    static int invoke(const std::string& qualifier, const std::string& secret = kSecret,
                      const std::string& unused = "x", const std::string& context = "{}",
                      const std::string& payload = kPayload) {
        return Tools_UploadFiles::saveRecordingData(kAccess, secret, "us-east-1", unused, kHost, "https", kUri,
                                                    payload, context, qualifier, unused.size(), unused);
    }
    std::vector<MYJson::Value> requests() const {
        std::vector<MYJson::Value> all = standIn->requests();
        // The min keeps the range valid if the log is shorter than the mark. With 3 requests noted
        // in SetUp and 5 now, entries 3 and 4 come back.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(m_seen, all.size())), all.end()};
    }
    static std::vector<std::string> headerNames(const MYJson::Value& request) {
        std::vector<std::string> names;
        for (const MYJson::Value& pair : request["headers"]) names.push_back(pair[0].asString());
        return names;
    }

    static std::unique_ptr<SigV4StandIn> standIn;
    ScratchDir m_scratch;
    std::string m_writable;
    size_t m_seen = 0;
    char* m_savedWritablePath = SYSTEM_WRITABLE_PATH;
};
std::unique_ptr<SigV4StandIn> LambdaInvoke::standIn;

TEST_F(LambdaInvoke, SignedHeadersGoOutInOrderWithoutExpect) {
    // Past 1 MiB libcurl would ask "Expect: 100-continue" of its own.
    const std::string payload = R"({"base91jpg":")" + std::string(1200000, 'A') + "\"}";
    ::testing::internal::CaptureStdout();
    // The payload is 14 + 1200000 + 2 = 1200016 bytes, above 1 MiB (1048576).
    EXPECT_EQ(invoke("", kSecret, "x", "{}", payload), 0);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]["signed"].asBool()) << sent[0]["why"].asString();
    EXPECT_EQ(sent[0]["method"].asString(), "POST");
    EXPECT_EQ(sent[0]["path"].asString(), kUri);
    EXPECT_EQ(sent[0]["host"].asString(), kHost);
    EXPECT_EQ(sent[0]["body_length"].asUInt(), payload.size());

    std::vector<std::string> ours;
    for (const std::string& name : headerNames(sent[0])) {
        EXPECT_NE(name, "Expect");
        // Headers that libcurl adds by itself, such as Accept, are left out of the comparison;
        // rfind at position 0 is a prefix test.
        if (name == "Content-Type" || name == "Host" || name.rfind("X-Amz-", 0) == 0 || name == "Authorization")
            ours.push_back(name);
    }
    // libcurl writes a given Host header where its own goes, first; the rest keep the
    // list's order.
    EXPECT_EQ(ours, (std::vector<std::string>{"Host", "Content-Type", "X-Amz-Date", "X-Amz-Invocation-Type",
                                              "X-Amz-Log-Type", "Authorization"}));
    const std::string dashes(67, '-');
    EXPECT_EQ(printed, dashes + "\nCURLcode:0 HTTPcode:200\n response:{\"echo\": " +
                           std::to_string(payload.size()) + "}" + dashes + "\n");
}

TEST(LambdaRequestForm, HeaderListIsInItsOrderWithTheEmptyExpectLast) {
    AwsLambdaRequest request;
    request.host = kHost;
    request.accessKeyId = kAccess;
    request.secretKey = kSecret;
    request.region = "us-east-1";
    request.uri = kUri;
    request.logType = "None";
    std::vector<std::string> lines;
    for (const AwsSigV4::KeyValue_t& header : request.headers("20240131T235959Z"))
        lines.push_back(header.key + ": " + header.value);
    // Stops here on a wrong count, since the lines are indexed below: five signed headers,
    // Authorization, then Expect.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{"Content-Type: application/json", "Host: " + kHost,
                                        "X-Amz-Date: 20240131T235959Z", "X-Amz-Invocation-Type: RequestResponse",
                                        "X-Amz-Log-Type: None"}));
    // Compares up to "Signature=" and leaves the digest open. The credential's date is the first
    // eight characters of the stamp passed in, and Expect is not among the signed names.
    EXPECT_EQ(lines[5].rfind("Authorization: AWS4-HMAC-SHA256 Credential=" + kAccess +
                                 "/20240131/us-east-1/lambda/aws4_request, SignedHeaders=content-type;host;x-amz-date;"
                                 "x-amz-invocation-type;x-amz-log-type, Signature=",
                             0),
              0u);
    EXPECT_EQ(lines[6], "Expect: ");
    EXPECT_EQ(request.url(), "https://" + kHost + kUri);
    request.qualifier = "7";
    request.scheme = "http";
    EXPECT_EQ(request.url(), "http://" + kHost + kUri + "?Qualifier=7");
}

TEST_F(LambdaInvoke, AQualifierGoesUnencodedIntoTheUrlAndTheSignedQuery) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(invoke("live:1"), 0);
    ::testing::internal::GetCapturedStdout();
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]["signed"].asBool()) << sent[0]["why"].asString();
    EXPECT_EQ(sent[0]["path"].asString(), kUri + "?Qualifier=live:1");
    // The line breaks pin the whole query line of the canonical request, with the colon kept and
    // not turned into %3A.
    EXPECT_NE(sent[0]["canonical"].asString().find("\nQualifier=live:1\n"), std::string::npos);
}

TEST_F(LambdaInvoke, UnusedArgumentsAndClientContextChangeNothing) {
    // The time stamp is signed, so both calls must see the same time for their header lists to be
    // equal.
    FakeClock clock;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(invoke("", kSecret, "one", "{}"), 0);
    EXPECT_EQ(invoke("", kSecret, "another text", R"({"custom":{"k":"v"}})"), 0);
    ::testing::internal::GetCapturedStdout();
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(jsonToString(sent[0]["headers"]), jsonToString(sent[1]["headers"]));
    EXPECT_EQ(sent[0]["body_sha256"], sent[1]["body_sha256"]);
}

TEST_F(LambdaInvoke, AnErrorStatusIsAnExchangeWithItsStatusPrinted) {
    standIn->script(R"([{"status": 403, "body": "{\"message\":\"denied\"}"}])");
    LogCapture logs;
    ::testing::internal::CaptureStdout();
    // A 403 is still a completed transfer, so the return value is curl's 0 and the status shows in
    // the printed report.
    EXPECT_EQ(invoke(""), 0);
    EXPECT_EQ(invoke("", kSecret + "x"), 0) << "a wrong secret is the service's 403 too";
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("CURLcode:0 HTTPcode:403\n response:{\"message\":\"denied\"}"), std::string::npos)
        << printed;
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[1]["signed"].asBool());
    std::vector<std::string> lines = logs.lines();
    lines.push_back(printed);
    std::string authorization;
    for (const MYJson::Value& pair : sent[0]["headers"])
        if (pair[0].asString() == "Authorization") authorization = pair[1].asString();
    // An empty value would make the signature searched for below empty too, and an empty text is
    // found in any line.
    ASSERT_FALSE(authorization.empty());
    // The signature is what follows the last '=' of the Authorization value. The second call's
    // secret is kSecret plus one letter, so the search for kSecret would find either secret.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
        EXPECT_EQ(line.find(authorization.substr(authorization.rfind('=') + 1)), std::string::npos) << line;
    }
}

TEST_F(LambdaInvoke, AnAnswerPastTheLimitFailsTheTransfer) {
    ::testing::internal::CaptureStdout();
    standIn->script(R"([{"flood": 600000}])");
    EXPECT_EQ(invoke(""), 0) << "far above a detection answer, still within the limit";
    standIn->script(R"([{"flood": 1100000}])");
    // Curl gives this code, 23, when the write callback takes fewer bytes than it was handed.
    EXPECT_EQ(invoke(""), CURLE_WRITE_ERROR);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("CURLcode:23\n"), std::string::npos);
}

TEST_F(LambdaInvoke, AHostThatDoesNotResolveGivesTheCodeAndItsReport) {
    if (!insideOwnNetns()) return;
    ::testing::internal::CaptureStdout();
    const int code = Tools_UploadFiles::saveRecordingData(kAccess, kSecret, "us-east-1", "", "lambda.velqon.invalid",
                                                          "https", kUri, kPayload, "", "", 0, "");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(code, 0);
    const std::string dashes(67, '-');
    // A transfer that failed prints no HTTPcode and no response, just the code between the dashes.
    EXPECT_EQ(printed, dashes + "\nCURLcode:" + std::to_string(code) + "\n" + dashes + "\n");
}

}  // namespace
