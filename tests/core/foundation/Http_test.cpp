/*
 * Checks the HTTP helpers against a local Python server, which is started once for the suite and
 * shared by its tests. Requests give the body as text, and a failed connection gives the empty
 * string. The tests without the fixture class need a closed port or a server of their own with
 * TLS.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelFile.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/ScratchDir.h"

namespace {

const std::string kFixture = std::string(VELQON_SOURCE_DIR) + "/tests/support/http_fixture.py";

class HttpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<FixtureServer>(std::vector<std::string>{"/usr/bin/python3", kFixture});
    }
    static void TearDownTestSuite() { server.reset(); }

    static std::string url(const std::string& route) {
        return "http://127.0.0.1:" + std::to_string(server->port()) + route;
    }

    static std::unique_ptr<FixtureServer> server;
};
// A static member needs a definition outside the class; it stays null until SetUpTestSuite runs.
std::unique_ptr<FixtureServer> HttpTest::server;

TEST_F(HttpTest, GetGivesTheBodyWhateverTheStatus) {
    EXPECT_EQ(KZBUtils::httpGet(url("/ok"), 5, 2), "hello from the fixture");
    EXPECT_EQ(KZBUtils::httpGet(url("/missing"), 5, 2), "no such page");
}

TEST_F(HttpTest, ThreadsRequestAtOnce) {
    std::vector<std::string> bodies(6);
    std::vector<std::thread> threads;
    // Each thread writes to its own string, so no lock is needed. The vector must keep its size
    // while they run, and the joins come before the bodies are read.
    for (auto& body : bodies) threads.emplace_back([&body] { body = KZBUtils::httpGet(url("/ok"), 5, 2); });
    for (auto& thread : threads) thread.join();
    for (const auto& body : bodies) EXPECT_EQ(body, "hello from the fixture");
}

TEST_F(HttpTest, StalledServerIsCutAtTheTotalTimeOut) {
    auto start = std::chrono::steady_clock::now();
    // The part that arrived before the time ran out is returned, not dropped.
    EXPECT_EQ(KZBUtils::httpGet(url("/stall"), 1, 1), "partial-body");
    // The server holds the answer for a minute: returning well before shows the cut.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(HttpTest, PostIsFormEncodedAndEndsAtTheFirstZeroByte) {
    // The length of 31 is given because the text has a zero byte after its 24 visible characters;
    // without it the string would end there and the test would prove nothing.
    std::string body("{\"type\":\"ACCOUNT_GUIDE\"}\0hidden", 31);
    EXPECT_EQ(KZBUtils::httpPost(url("/echo"), body, 5, 5),
              "application/x-www-form-urlencoded|{\"type\":\"ACCOUNT_GUIDE\"}");
}

TEST_F(HttpTest, GatewayWebProbeSendsItsHeadersAndKeepsTheStatusLine) {
    EXPECT_EQ(Pel::probeWebHost("127.0.0.1", server->port()), "HTTP/1.1 200 OK");
    EXPECT_EQ(Pel::probeWebHost("localhost", closedLoopbackPort()), "");
}

// Only a plain host name or address is used; nothing is sent for anything else.
TEST_F(HttpTest, GatewayWebProbeRefusesHostsThatAreNotPlain) {
    for (const char* host : {"", "127.0.0.1/ok#", "127.0.0.1 -o x", "user@127.0.0.1", "127.0.0.1:1", "-host",
                             "a..b", "bad_name.example", "host.-example"})
        EXPECT_EQ(Pel::probeWebHost(host, server->port()), "") << host;
}

TEST(Http, NothingListeningGivesTheEmptyText) {
    std::string closed = "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/ping";
    EXPECT_EQ(KZBUtils::httpGet(closed, 5, 2), "");
    EXPECT_EQ(KZBUtils::httpPost(closed, "a=1", 5, 2), "");
}

// Verification stays on: a certificate nobody vouches for gives nothing, although the
// server would answer.
TEST(Http, SelfSignedCertificateIsRefused) {
    ScratchDir scratch;
    Pel::runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", scratch / "key.pem",
                     "-out", scratch / "cert.pem", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                     "subjectAltName=IP:127.0.0.1"});
    // Without this stop a failed openssl run could pass as a refusal, since both end in empty
    // text.
    ASSERT_TRUE(std::filesystem::exists(scratch / "cert.pem"));
    // Declared after the scratch folder, so the server is destroyed before the folder that holds
    // its key.
    FixtureServer tls({"/usr/bin/python3", kFixture, scratch / "cert.pem", scratch / "key.pem"});
    std::string base = "https://127.0.0.1:" + std::to_string(tls.port());
    EXPECT_EQ(KZBUtils::httpGet(base + "/ok", 5, 2), "");
    EXPECT_EQ(KZBUtils::httpPost(base + "/echo", "a=1", 5, 2), "");
}

}  // namespace
