/*
 * Runs the web API's DNS lookup over HTTP against a local test server and checks which address it
 * takes from the answer. The server is shared by the suite and told through setBehaviour what body
 * to send, while each test gets fresh settings in a scratch directory. The parameterized cases
 * send one body through both the whole lookup and the bare parser. The rest cover the request's
 * form, an oversized answer, a refused connection and the fallback address.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "core/upload/Tools_UploadFiles.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCloudServer.h"

namespace {

// The test cloud server's web API as the default web API, and a "webAPIAddr" that goes
// nowhere, for the whole suite.
class WebApiLookup : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<TestCloudServer>();
        ASSERT_TRUE(server->start()) << server->error();
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        m_writable = m_scratch.path().string() + "/";
        // The settings object is dropped before the path moves, so the next getInstance starts
        // anew under the scratch directory.
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_writable.data();
        UserDefault::getInstance()->setStringForKey("defaultWebAPIAddr", server->webApiAddr());
        // A lookup that went to this setting would be refused and give nothing, so every address a
        // test gets back also shows that the default setting was used.
        UserDefault::getInstance()->setStringForKey("webAPIAddr",
                                                    "http://127.0.0.1:" + std::to_string(closedLoopbackPort()));
        // The server outlives each test; the count of exactly one request below relies on this
        // reset.
        ASSERT_TRUE(server->reset());
    }
    void TearDown() override {
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_savedWritablePath;
    }

    // The URL asked about is fixed, because the server sends the same body whatever is looked up.
    // A pad above 0 makes the answer longer without changing the address in it.
    static std::string answer(const std::string& body, int pad = 0) {
        Json::Value settings;
        settings["dns_body"] = body;
        settings["dns_pad"] = pad;
        EXPECT_TRUE(server->setBehaviour("http", settings));
        return Tools_UploadFiles::getDNSIP("https://f001.backblazeb2.com/b2api/v2/b2_upload_file");
    }

    static std::unique_ptr<TestCloudServer> server;
    ScratchDir m_scratch;
    std::string m_writable;
    char* m_savedWritablePath = SYSTEM_WRITABLE_PATH;
};
std::unique_ptr<TestCloudServer> WebApiLookup::server;

TEST_F(WebApiLookup, AsksTheDefaultAddressWithTheUrlFormEncoded) {
    Json::Value settings;
    settings["dns_body"] = R"(["1.2.3.4","5.6.7.8"])";
    ASSERT_TRUE(server->setBehaviour("http", settings));
    // Form encoding turns the space into +, each colon into %3A and each slash into %2F, while ~,
    // _, - and . stay as they are.
    EXPECT_EQ(Tools_UploadFiles::getDNSIP("https://a b.velqon.test:443/x~y_z-1.2"), "1.2.3.4");
    Json::Value match;
    match["event"] = "http";
    const std::vector<Json::Value> asked = server->events(match);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["method"].asString(), "GET");
    EXPECT_EQ(asked[0]["path"].asString(), "/dns_lookup?url=https%3A%2F%2Fa+b.velqon.test%3A443%2Fx~y_z-1.2");
}


struct LookupCase {
    const char* name;
    const char* body;
    const char* address;
    friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

class LookupAnswers : public WebApiLookup, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupAnswers, GiveTheFirstAddressOrNothing) {
    EXPECT_EQ(answer(GetParam().body), GetParam().address);
    // The parser is also given the body directly, so a failure here as well points to the parsing
    // and not to the request.
    EXPECT_EQ(Tools_UploadFiles::dnsAnswerAddress(GetParam().body), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(Cases, LookupAnswers,
                         ::testing::Values(LookupCase{"TwoAddresses", R"(["1.2.3.4","5.6.7.8"])", "1.2.3.4"},
                                           LookupCase{"Ipv6", R"(["::1"])", "::1"},
                                           LookupCase{"EmptyArray", "[]", ""},
                                           LookupCase{"Object", R"({"ip": "1.2.3.4"})", ""},
                                           LookupCase{"PlainText", "1.2.3.4", ""},
                                           LookupCase{"NestedArray", "[[1]]", ""},
                                           LookupCase{"ObjectElement", "[{}]", ""},
                                           LookupCase{"Null", "null", ""},
                                           LookupCase{"Number", "[16909060]", ""},
                                           LookupCase{"NotAnAddress", R"(["1.2.3.4:443:evil"])", ""},
                                           LookupCase{"EmptyBody", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebApiLookup, AnAnswerPastTheLimitIsAFailedRequest) {
    // The two sizes bracket the limit: 204800 bytes of padding still pass, 307200 do not.
    EXPECT_EQ(answer(R"(["1.2.3.4"])", 200 * 1024), "1.2.3.4") << "long, but within the limit";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(answer(R"(["1.2.3.4"])", 300 * 1024), "");
    const std::string standardError = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves
    // curl's own error text open.
    EXPECT_EQ(standardError.rfind("curl_easy_perform() failed: ", 0), 0u) << standardError;
}

TEST_F(WebApiLookup, ARefusedPortGivesNothingAndTheStandardErrorLine) {
    UserDefault::getInstance()->setStringForKey("defaultWebAPIAddr",
                                                "http://127.0.0.1:" + std::to_string(closedLoopbackPort()));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Tools_UploadFiles::getDNSIP("https://s3.velqon.test"), "");
    const std::string standardError = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(standardError.rfind("curl_easy_perform() failed: ", 0), 0u) << standardError;
    EXPECT_EQ(standardError.back(), '\n');
}

TEST_F(WebApiLookup, TheDefaultAddressIsASettingOverTheBuildDefault) {
    UserDefault::getInstance()->setStringForKey("defaultWebAPIAddr", "");
    // Compared with the build's macro and not a literal, so the test holds for whatever address
    // the build is configured with.
    EXPECT_EQ(Tools_UploadFiles::defaultWebApiAddress(), VELQON_DEFAULT_WEB_API_ADDR);
}

}  // namespace
