#include "core/upload/AwsSigV4.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/JsonText.h"
#include "core/foundation/PelFile.h"
#include "tests/support/FakeClock.h"

namespace {

using Headers = std::vector<AwsSigV4::KeyValue_t>;

struct Request {
    std::string access = "AKIDEXAMPLE";
    std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    std::string region = "us-east-1";
    std::string service = "service";
    std::string method = "GET";
    std::string uri = "/";
    std::string query;
    Headers headers;
    std::string payload;

    std::string authorization() const {
        return AwsSigV4::Signature(access, secret, region, service, method, uri, query, headers, payload);
    }
    std::string signature() const {
        const std::string value = authorization();
        return value.substr(value.rfind("Signature=") + 10);
    }
};

std::string authorizationPart(const std::string& value, const std::string& name) {
    const size_t from = value.find(name + "=") + name.size() + 1;
    return value.substr(from, value.find(',', from) - from);
}

// Signatures from Debian's python3-botocore, or from the standard's key chain over a
// canonical request the test writes out.
std::vector<std::string> reference(const MYJson::Value& cases) {
    const std::string out = Pel::runProgram(
        {"/usr/bin/python3", std::string(VELQON_SOURCE_DIR) + "/tests/support/sigv4_reference.py", jsonToString(cases)});
    const MYJson::Value signatures = jsonFromString(out);
    std::vector<std::string> result;
    for (const MYJson::Value& s : signatures) result.push_back(s.asString());
    EXPECT_EQ(result.size(), cases.size()) << out;
    return result;
}

MYJson::Value canonicalCase(const Request& r, const std::string& timeStamp, const std::string& canonical) {
    MYJson::Value c;
    c["secret"] = r.secret;
    c["region"] = r.region;
    c["service"] = r.service;
    c["timestamp"] = timeStamp;
    c["date"] = timeStamp.substr(0, 8);
    c["canonical"] = canonical;
    return c;
}

constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// AWS's published examples.
TEST(AwsSigV4, SignsThePublishedExamples) {
    Request vanilla;
    vanilla.headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};
    EXPECT_EQ(vanilla.authorization(),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
              "SignedHeaders=host;x-amz-date, "
              "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");

    Request getObject;
    getObject.access = "AKIAIOSFODNN7EXAMPLE";
    getObject.secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    getObject.service = "s3";
    getObject.uri = "/test.txt";
    getObject.headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                         {"Range", "bytes=0-9"},
                         {"x-amz-content-sha256", kEmptySha256},
                         {"X-Amz-Date", "20130524T000000Z"}};
    EXPECT_EQ(getObject.signature(), "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");

    Request putObject = getObject;
    putObject.method = "PUT";
    putObject.uri = "/test%24file.text";
    putObject.payload = "Welcome to Amazon S3.";
    putObject.headers = {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                         {"Host", "examplebucket.s3.amazonaws.com"},
                         {"X-Amz-Date", "20130524T000000Z"},
                         {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                         {"x-amz-content-sha256", AwsSigV4::StringToHexString(AwsSigV4::Sha256(putObject.payload))}};
    EXPECT_EQ(putObject.signature(), "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
    EXPECT_EQ(authorizationPart(putObject.authorization(), "SignedHeaders"),
              "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class");
}

TEST(AwsSigV4, AgreesWithBotocoreWhereItFollowsTheStandard) {
    std::vector<Request> requests(4);
    requests[0].headers = {{"Host", "lambda.us-east-1.amazonaws.com"}, {"X-Amz-Date", "20240131T235959Z"},
                           {"CONTENT-type", "application/json"}, {"X-Amz-Log-Type", "Tail"}};
    requests[0].method = "POST";
    requests[0].service = "lambda";
    requests[0].uri = "/2015-03-31/functions/detect/invocations";
    requests[0].payload = R"({"a": 1})";
    requests[1].headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"},
                           {"My-Header1", "   value1   with   runs  "}, {"my-header2", ""}};
    requests[2].headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};
    requests[2].query = "Param1=value1&Param2=value2";
    requests[3].headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};
    requests[3].method = "POST";
    requests[3].uri = "/2015-03-31/functions/detect/invocations";
    requests[3].query = "Qualifier=live";
    requests[3].region = "cn-north-1";
    requests[3].service = "lambda";

    MYJson::Value cases(MYJson::arrayValue);
    for (const Request& r : requests) {
        MYJson::Value c;
        c["secret"] = r.secret;
        c["access"] = r.access;
        c["region"] = r.region;
        c["service"] = r.service;
        c["method"] = r.method;
        std::string host;
        for (const auto& h : r.headers) {
            MYJson::Value pair(MYJson::arrayValue);
            pair.append(h.key);
            pair.append(h.value);
            c["headers"].append(pair);
            if (h.key == "Host") host = h.value;
        }
        c["url"] = "https://" + host + r.uri + (r.query.empty() ? "" : "?" + r.query);
        c["payload"] = r.payload;
        c["timestamp"] = r.headers[1].value;
        cases.append(c);
    }
    const std::vector<std::string> expected = reference(cases);
    ASSERT_EQ(expected.size(), requests.size());
    for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].signature(), expected[i]) << "case " << i;
}

// The signer's own choices, checked against canonical requests written out here and
// signed by the standard's key chain.
TEST(AwsSigV4, SignsTheCanonicalRequestItsRulesMake) {
    struct Case {
        const char* name;
        Headers headers;
        const char* timeStamp;  // the one the signature uses
        const char* query;
        std::string canonical;
    };
    const std::string emptyHash = kEmptySha256;
    const std::vector<Case> cases = {
        {"EmptyList", {}, "", "", "GET\n/\n\n\n\n" + emptyHash},
        {"RepeatedHost", {{"Host", "a"}, {"host", "b"}, {"X-Amz-Date", "20150830T123600Z"}}, "20150830T123600Z", "",
         "GET\n/\n\nhost:a\nhost:b\nx-amz-date:20150830T123600Z\n\nhost;host;x-amz-date\n" + emptyHash},
        {"SpacesAndTabs",
         {{"X-Amz-Date", "20150830T123600Z"}, {"a", "  one   two  "}, {"b", "one two"}, {"c", "   "}, {"d", "x\t y"}},
         "20150830T123600Z", "",
         "GET\n/\n\na:one two\nb:one two\nc:\nd:x\t y\nx-amz-date:20150830T123600Z\n\na;b;c;d;x-amz-date\n" +
             emptyHash},
        {"LowerCaseDateGivesNoDate", {{"x-amz-date", "20150830T123600Z"}}, "", "",
         "GET\n/\n\nx-amz-date:20150830T123600Z\n\nx-amz-date\n" + emptyHash},
        {"ShortTimeStampUsedWhole", {{"X-Amz-Date", "2015"}}, "2015", "q=1",
         "GET\n/\nq=1\nx-amz-date:2015\n\nx-amz-date\n" + emptyHash},
        {"LastDateWins", {{"X-Amz-Date", "20000101T000000Z"}, {"X-Amz-Date", "20150830T123600Z"}},
         "20150830T123600Z", "",
         "GET\n/\n\nx-amz-date:20000101T000000Z\nx-amz-date:20150830T123600Z\n\nx-amz-date;x-amz-date\n" + emptyHash},
    };
    MYJson::Value references(MYJson::arrayValue);
    for (const Case& c : cases) {
        Request r;
        references.append(canonicalCase(r, c.timeStamp, c.canonical));
    }
    const std::vector<std::string> expected = reference(references);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        Request r;
        r.headers = cases[i].headers;
        r.query = cases[i].query;
        const Headers before = r.headers;
        EXPECT_EQ(r.signature(), expected[i]) << cases[i].name;
        const std::string date = std::string(cases[i].timeStamp).substr(0, 8);
        EXPECT_EQ(authorizationPart(r.authorization(), "Credential"),
                  "AKIDEXAMPLE/" + date + "/us-east-1/service/aws4_request")
            << cases[i].name;
        ASSERT_EQ(r.headers.size(), before.size());
        for (size_t h = 0; h < before.size(); ++h)
            EXPECT_EQ(r.headers[h].key + r.headers[h].value, before[h].key + before[h].value) << "caller's list kept";
    }
}

TEST(AwsSigV4, LambdaHeadersSortTheSameWhateverTheirOrder) {
    Headers headers = {{"X-Amz-Log-Type", "Tail"},
                       {"Host", "h"},
                       {"X-Amz-Invocation-Type", "RequestResponse"},
                       {"Content-Type", "application/json"},
                       {"X-Amz-Date", "20240131T235959Z"}};
    Request first;
    first.headers = headers;
    std::rotate(headers.begin(), headers.begin() + 2, headers.end());
    Request second;
    second.headers = headers;
    EXPECT_EQ(first.authorization(), second.authorization());
    EXPECT_EQ(authorizationPart(first.authorization(), "SignedHeaders"),
              "content-type;host;x-amz-date;x-amz-invocation-type;x-amz-log-type");
}

TEST(AwsSigV4, Pieces) {
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(AwsSigV4::Split("", " "), Pieces{""});
    EXPECT_EQ(AwsSigV4::Split("a  b", " "), (Pieces{"a", "", "b"}));
    EXPECT_EQ(AwsSigV4::Split(" a ", " "), (Pieces{"", "a", ""}));
    EXPECT_EQ(AwsSigV4::Split("a--b", "--"), (Pieces{"a", "b"}));
    EXPECT_EQ(AwsSigV4::TrimAll("  a   b  "), "a b");
    EXPECT_EQ(AwsSigV4::TrimAll("\ta\t"), "\ta\t");
    EXPECT_EQ(AwsSigV4::LowerCase("AbZ\xC3\x84-"), "abz\xC3\x84-");
    EXPECT_EQ(AwsSigV4::UpperCase("abz\xC3\xA4-"), "ABZ\xC3\xA4-");
    EXPECT_EQ(AwsSigV4::StringToHexString(AwsSigV4::Sha256("")), kEmptySha256);
    // RFC 4231, test case 2: the key comes first.
    EXPECT_EQ(AwsSigV4::StringToHexString(AwsSigV4::HmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(AwsSigV4::StringToHexString(std::string("\x00\x0f\xff", 3)), "000fff");
}

TEST(AwsSigV4, DateTimeIsTheClockInUtc) {
    FakeClock clock(1706745599, 999999);
    EXPECT_EQ(AwsSigV4::DateTime(), "20240131T235959Z");
    clock.advance(0.000001);
    EXPECT_EQ(AwsSigV4::DateTime(), "20240201T000000Z");
}

TEST(AwsSigV4, ThreadsSigningAtOnceGetTheSingleThreadedResults) {
    std::vector<Request> requests(64);
    std::vector<std::string> alone;
    for (size_t i = 0; i < requests.size(); ++i) {
        requests[i].secret += std::to_string(i);
        requests[i].payload = std::string(i * 37, 'p');
        requests[i].headers = {{"Host", "h" + std::to_string(i)}, {"X-Amz-Date", "20240131T2359" + std::to_string(10 + i % 50) + "Z"}};
        alone.push_back(requests[i].authorization());
    }
    std::vector<int> mismatches(16, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (size_t i = 0; i < requests.size(); ++i)
                    mismatches[t] += requests[(i + t) % requests.size()].authorization() != alone[(i + t) % requests.size()];
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 16; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
