// The cloud-detection workers' call of the detection function: the body, the signed
// request the Lambda stand-in checks again, answers in pieces, failures answered once,
// many requests over two workers, and a stop while a call is in flight.

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/detection/FaceKeepLiveClient.h"
#include "core/account/LoginStep.h"
#include "core/foundation/BasE91.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/UserDefault.h"
#include "core/hub/HubContral.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SigV4StandIn.h"

namespace {

const std::string kHost = "detect.lambda.us-east-1.velqon.test";
const std::string kAccess = "AKIDDETECT";
const std::string kSecret = "detect-secret-not-for-logs";
const std::string kUri = "/2015-03-31/functions/detect/invocations";
// The line the worker prints between the parts of its report; the expectations match its length
// exactly.
const std::string kDashes(67, '-');

// Runs workers against a local server that checks each request's signature again. The server is
// shared by the suite and its request log keeps growing, so a test looks only at the entries after
// m_seen. Settings and account are fresh for each test, with the settings kept under a scratch
// directory.
class LambdaDetection : public ::testing::Test {
protected:
    static void SetUpTestSuite() { standIn = std::make_unique<SigV4StandIn>("lambda", "DNS:" + kHost, kAccess, kSecret); }
    static void TearDownTestSuite() { standIn.reset(); }

    void SetUp() override {
        m_writable = m_scratch.path().string() + "/";
        // The old settings object goes before the path changes, so the getInstance() below makes a
        // new one with the scratch path in place.
        UserDefault::destroy();
        // The global only borrows this buffer, so m_writable must stay unchanged until TearDown
        // puts the old pointer back.
        SYSTEM_WRITABLE_PATH = m_writable.data();
        standIn->configure(UserDefault::getInstance(), {kHost});
        // Clears any scripted answers that an earlier test left unused.
        standIn->script("[]");
        m_seen = standIn->requests().size();
        account.setLoginStep(LoginSteps::kSignedIn);
        account.setLambdaAccessKeyId(kAccess);
        account.setLambdaSecretAccessKey(kSecret);
        account.setLambdaAuthCode("auth-77");
        account.setFaceRecognitionRegion("us-east-1");
        account.setFaceRecognitionHost(kHost);
        account.setFaceRecognitionUri(kUri);
        account.setFaceRecognitionProtocol("https");
    }
    void TearDown() override {
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_saved;
    }

    std::vector<MYJson::Value> requests() const {
        std::vector<MYJson::Value> all = standIn->requests();
        // The min keeps the start within the list: an iterator past the end would be undefined
        // behaviour if the log were ever shorter than m_seen.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(m_seen, all.size())), all.end()};
    }
    static bool waitFor(const std::function<bool()>& done, int seconds = 30) {
        // One hundred tries of 10 ms make a second, so the default of 30 gives 3000 tries. The
        // condition is asked once more after the last sleep.
        for (int i = 0; i < seconds * 100; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    // One face request through one worker; what the worker printed.
    std::string oneCall(HubContral& hub) {
        ::testing::internal::CaptureStdout();
        {
            // The inner block destroys the worker before the captured output is read, so its
            // report is complete and no thread is still printing.
            FaceKeepLiveClient client(hub);
            hub.pushFaceImage("\xff\xd8 picture");
            EXPECT_TRUE(waitFor([&] { return client.answered() == 1; }));
            EXPECT_EQ(client.answered(), 1u);
        }
        return ::testing::internal::GetCapturedStdout();
    }

    static std::unique_ptr<SigV4StandIn> standIn;
    ScratchDir m_scratch;
    std::string m_writable;
    // Read when the fixture is constructed, before SetUp replaces the global.
    char* m_saved = SYSTEM_WRITABLE_PATH;
    size_t m_seen = 0;
    FreshAccount account;
};
std::unique_ptr<SigV4StandIn> LambdaDetection::standIn;

std::string header(const MYJson::Value& request, const std::string& name) {
    for (const MYJson::Value& pair : request["headers"])
        if (pair[0].asString() == name) return pair[1].asString();
    return "<none>";
}

// A qualifier and the request path it must lead to, query included.
struct QualifierCase {
    const char* name;
    const char* qualifier;
    const char* path;
};

// GoogleTest finds this by the argument's type and prints the case's name instead of the raw bytes
// of the struct.
void PrintTo(const QualifierCase& c, std::ostream* os) { *os << c.name; }

class SignedCall : public LambdaDetection, public ::testing::WithParamInterface<QualifierCase> {};

TEST_P(SignedCall, PassesTheSignatureCheckWithFiveSignedHeaders) {
    account.setFaceRecognitionQualifier(GetParam().qualifier);
    HubContral hub(account, nullptr);
    const std::string printed = oneCall(hub);
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]["signed"].asBool()) << sent[0]["why"].asString();
    EXPECT_EQ(sent[0]["path"].asString(), GetParam().path);
    // The text runs from the equals sign to the comma that ends the list, so a header added
    // before, between or after these five would fail here.
    EXPECT_NE(header(sent[0], "Authorization")
                  .find("SignedHeaders=content-type;host;x-amz-date;x-amz-invocation-type;x-amz-log-type, "),
              std::string::npos);
    EXPECT_EQ(header(sent[0], "X-Amz-Log-Type"), "None");
    EXPECT_EQ(header(sent[0], "Expect"), "<none>") << "no 100-continue";
    EXPECT_EQ(header(sent[0], "Content-Length"), std::to_string(sent[0]["body_length"].asUInt()));
    EXPECT_NE(printed.find(kDashes + "\nCURLcode:0 HTTPcode:200\n response:{\"echo\": "), std::string::npos)
        << printed;
    EXPECT_TRUE(hub.queuedRequests().empty()) << "answered and taken out";
}

// The cases keep kUri's character pointer. That works because kUri is defined earlier in the same
// source and so is initialised first, and it is never changed.
INSTANTIATE_TEST_SUITE_P(Qualifiers, SignedCall,
                         ::testing::Values(QualifierCase{"None", "", kUri.c_str()},
                                           QualifierCase{"Alias", "live:1",
                                                         "/2015-03-31/functions/detect/invocations?Qualifier=live:1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LambdaDetection, AWrongKeyIsRefusedAndThe403AnswerHandedOnUnchanged) {
    // The longer key still contains kSecret, so the search at the end would find it as well if the
    // worker printed it.
    account.setLambdaSecretAccessKey(kSecret + "x");
    HubContral hub(account, nullptr);
    const std::string printed = oneCall(hub);
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0]["signed"].asBool());
    // The transfer itself succeeded, hence curl code 0. A refusal by the server is an answer like
    // any other and only the HTTP code tells.
    EXPECT_NE(printed.find("CURLcode:0 HTTPcode:403\n response:"), std::string::npos) << printed;
    EXPECT_NE(printed.find("SignatureDoesNotMatch"), std::string::npos);
    EXPECT_EQ(printed.find(kSecret), std::string::npos) << "the secret is never printed";
}

TEST_F(LambdaDetection, AChunkedAnswerArrivesWholeAndItsLogIsDecoded) {
    std::string answer = R"({"objects":[)";
    // Forty objects with scores from 0.10 to 0.49, so a lost or swapped piece would change the
    // text.
    for (int i = 0; i < 40; ++i) answer += R"({"class":"person","score":0.)" + std::to_string(10 + i) + "},";
    // Turns the comma after the last object into the closing bracket, which keeps the text valid
    // JSON.
    answer.back() = ']';
    answer += "}";
    MYJson::Value script(MYJson::arrayValue);
    script[0]["chunked"] = answer;
    script[0]["log"] = "START RequestId: 1\nEND";
    standIn->script(jsonToString(script));
    HubContral hub(account, nullptr);
    const std::string printed = oneCall(hub);
    // The dashes follow the answer directly, so neither a cut end nor leftover chunk framing would
    // match.
    EXPECT_NE(printed.find("HTTPcode:200\n response:" + answer + kDashes), std::string::npos) << printed;
    EXPECT_NE(printed.find(kDashes + "\nSTART RequestId: 1\nEND\n" + kDashes), std::string::npos) << printed;
}

// One way for a transfer to fail, with the libcurl code it must report: 7 when no connection can
// be made, 28 when the time runs out.
struct FailureCase {
    const char* name;
    bool refused;
    int code;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailedCall : public LambdaDetection, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedCall, IsAnsweredOnceWithAnEmptyText) {
    if (GetParam().refused) {
        // Sends connections meant for the host's port 443 to a loopback port on which nothing
        // listens, so the refusal comes at once and without a real network.
        UserDefault::getInstance()->setStringForKey("httpsConnectTo", kHost + ":443:" + std::to_string(closedLoopbackPort()));
    } else {
        standIn->script(R"([{"slow": 5}])");
        // The answer is held for 5 seconds while the worker waits just 1, so the timeout always
        // comes first.
        UserDefault::getInstance()->setIntegerForKey("lambdaDetectTimeoutSeconds", 1);
    }
    HubContral hub(account, nullptr);
    const std::string printed = oneCall(hub);
    // The dashes come right after the curl code: a failed transfer reports no HTTP code and no
    // response text.
    EXPECT_NE(printed.find(kDashes + "\nCURLcode:" + std::to_string(GetParam().code) + "\n" + kDashes),
              std::string::npos)
        << printed;
    EXPECT_TRUE(hub.queuedRequests().empty()) << "a failed call takes its request out";
}

INSTANTIATE_TEST_SUITE_P(Transfers, FailedCall,
                         ::testing::Values(FailureCase{"Refused", true, 7}, FailureCase{"Stalled", false, 28}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LambdaDetection, IdleWorkersSendNothing) {
    HubContral hub(account, nullptr);
    {
        FaceKeepLiveClient client(hub);
        // Makes sure the worker has really asked the empty queue once; without this the check
        // below could pass before its thread had started.
        ASSERT_TRUE(waitFor([&] { return client.polls() >= 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(requests().empty()) << "request id 0 is never sent";
}

TEST_F(LambdaDetection, TwoWorkersAnswerTwoHundredRequestsEachOnce) {
    constexpr int kRequests = 200;
    HubContral hub(account, nullptr);
    ::testing::internal::CaptureStdout();
    uint64_t answered = 0;
    {
        FaceKeepLiveClient first(hub);
        FaceKeepLiveClient second(hub);
        // The count goes up only when a picture is pushed. This thread is the only one pushing, so
        // at most three requests are ever queued while the two workers drain them.
        for (int pushed = 0; pushed < kRequests;) {
            if (hub.queuedRequests().size() < 3) {
                // The number makes each picture, and so each body's hash, different, which is what
                // lets the set below reveal a repeat.
                hub.pushFaceImage("picture " + std::to_string(pushed));
                ++pushed;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // Either worker may take any request, so only the sum is fixed, not each one's share.
        EXPECT_TRUE(waitFor([&] { return first.answered() + second.answered() == kRequests; }, 120));
        answered = first.answered() + second.answered();
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answered, static_cast<uint64_t>(kRequests));
    const std::vector<MYJson::Value> sent = requests();
    std::set<std::string> bodies;
    for (const MYJson::Value& r : sent) {
        EXPECT_TRUE(r["signed"].asBool());
        bodies.insert(r["body_sha256"].asString());
    }
    // 200 requests sent and 200 different bodies together mean that none was lost and none was
    // repeated.
    EXPECT_EQ(sent.size(), static_cast<size_t>(kRequests));
    EXPECT_EQ(bodies.size(), static_cast<size_t>(kRequests)) << "none sent twice";
}

TEST_F(LambdaDetection, AStopDuringACallEndsTheWorkerBeforeTheHandleGoes) {
    // Holds the answer back for 2 seconds, leaving time to stop the worker while its call is still
    // open.
    standIn->script(R"([{"slow": 2}])");
    HubContral hub(account, nullptr);
    ::testing::internal::CaptureStdout();
    uint64_t answered = 0;
    {
        FaceKeepLiveClient client(hub);
        hub.pushFaceImage("picture");
        // The stop must not come before the server has begun on the request, or the test would
        // stop an idle worker instead.
        EXPECT_TRUE(waitFor([&] {
            for (const MYJson::Value& r : requests())
                if (r.isMember("started")) return true;
            return false;
        }));
        client.stopRequest();
        // Read straight after the stop with no wait, so a count of 1 shows that stopRequest()
        // itself waited for the call to finish.
        answered = client.answered();
        client.stopRequest();  // a second stop does nothing
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answered, 1u) << "the call in flight was answered before the stop returned";
}

TEST(LambdaDetectionBody, CarriesTheRequestAndTheAccountsValues) {
    FreshAccount account;
    account.setAccountId(42);
    strTag_Camera_Info camera;
    camera.iCameraId = 5;
    account.setCameraInfo(camera);
    DetectionRequest request;
    // This is 2^53 + 1, the first whole number a double cannot hold. An id that passed through a
    // double would come back as 9007199254740992.
    request.requestId = 9007199254740993ull;
    request.picture = std::string("\xff\xd8\xff\xe0 jpeg", 8);
    request.authCode = "auth-77";
    const MYJson::Value body = jsonFromString(FaceKeepLiveClient::requestBody(request, account));
    EXPECT_TRUE(body["callback_id"].isUInt64());
    EXPECT_EQ(body["callback_id"].asUInt64(), request.requestId);
    EXPECT_TRUE(body["mtime"].isUInt());
    // Compared as a JSON value, so the type counts too: the number 42 would not match the text
    // "42".
    EXPECT_EQ(body["account_id"], MYJson::Value("42"));
    EXPECT_EQ(body["camera_id"].asUInt(), 5u);
    EXPECT_EQ(body["detect"].asString(), "object");
    EXPECT_EQ(body["action"].asString(), "detect");
    EXPECT_EQ(body["ai_threshold"].asInt(), 50);
    EXPECT_EQ(body["base91jpg"].asString(), base91Encode(request.picture));
    EXPECT_EQ(body["auth_code"].asString(), "auth-77");
    EXPECT_TRUE(body["recording_plan"].isString());
    // All ten fields are checked by name above, so a field added to the body has to be added here
    // as well.
    EXPECT_EQ(body.size(), 10u);

    request.picture.clear();
    // An empty picture keeps its field, with an empty text rather than a null.
    EXPECT_EQ(jsonFromString(FaceKeepLiveClient::requestBody(request, account))["base91jpg"], MYJson::Value(""));
}

TEST(LambdaDetectionPieces, CallbackAppendsHeadersKeepOrderAndLogResultIsDecoded) {
    std::string text = "ab";
    char data[] = "cdef";
    // Two items of two bytes make 4, and the array's closing zero is not appended. libcurl treats
    // any other return value than the size it passed as a write error and ends the transfer.
    EXPECT_EQ(FaceKeepLiveClient::responseCallback(data, 2, 2, &text), 4u);
    EXPECT_EQ(text, "abcdef");
    std::vector<AwsSigV4::KeyValue_t> headers;
    FaceKeepLiveClient::pushbackHeader(headers, "A", "1");
    // A header with an empty value still gets its own entry, in the order of the calls.
    FaceKeepLiveClient::pushbackHeader(headers, "B", "");
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[1].key, "B");
    // The header's value is base64: aGk= decodes to the two letters "hi". The carriage return and
    // line feed after it mark where the value ends.
    EXPECT_EQ(FaceKeepLiveClient::logResult("HTTP/1.1 200 OK\r\nX-Amz-Log-Result: aGk=\r\n\r\n"), "hi");
    EXPECT_EQ(FaceKeepLiveClient::logResult("X-Amz-Log-Result: aGk="), "") << "no line end";
    EXPECT_EQ(FaceKeepLiveClient::logResult("HTTP/1.1 200 OK\r\n\r\n"), "");
    std::string picture = "x";
    EXPECT_EQ(AwsLambda::pictureToBody(picture), "null\n");
}

}  // namespace
