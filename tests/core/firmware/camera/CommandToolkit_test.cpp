// The command server's HTTP toolkit: the request-line parser, the answers (over a socket
// pair), the Basic and stamped-token checks and the Digest field reader.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>

#include "core/firmware/camera/Task.h"
#include "core/foundation/Base64.h"
#include "core/foundation/Md5.h"
#include "tests/support/FakeClock.h"

namespace {

using fwcmd::HeaderInfo;
using fwcmd::task;

// One request and the record expected from it. Fields left empty are expected to stay empty, and
// params is compared as a whole, so a surplus pair fails too.
struct HeaderCase {
    const char* name;
    std::string request;
    std::string method, pathHead, path;
    std::map<std::string, std::string> params;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderAnalysis : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderAnalysis, FillsTheRecord) {
    const HeaderCase& c = GetParam();
    HeaderInfo header;
    // The parser writes into a fresh record, so whatever it does not fill shows up as empty.
    task::headerAnalysis(c.request, &header);
    EXPECT_EQ(header.method, c.method);
    EXPECT_EQ(header.pathHead, c.pathHead);
    EXPECT_EQ(header.path, c.path);
    EXPECT_EQ(header.params, c.params);
}

// A path of 6008 bytes, expected back whole, so a fixed-size buffer in the parser would show.
const std::string kLongPath = "/de-ded/" + std::string(6000, 'x');

// pathHead is the text between the first two slashes. Without a second slash it stays empty and
// the query is dropped, as /video.mjpeg?user=a shows. Pairs split at the equals sign: "b=" keeps
// an empty value, "flag" is skipped, a repeated name keeps its last value, and %20 and + stay as
// they are.
INSTANTIATE_TEST_SUITE_P(
    Task, HeaderAnalysis,
    ::testing::Values(
        HeaderCase{"CgiWithQuery", "GET /de-ded/device.cgi?cmd=getdeviceinfo HTTP/1.1\r\nHost: x\r\n\r\n", "GET",
                   "de-ded", "/de-ded/device.cgi", {{"cmd", "getdeviceinfo"}}},
        HeaderCase{"NoSecondSlashKeepsNoQuery", "GET /video.mjpeg?user=a HTTP/1.1\r\n\r\n", "GET", "", "/video.mjpeg", {}},
        HeaderCase{"PostWithoutQuery", "POST /onvif/snapshot.jpeg HTTP/1.1\r\n\r\n", "POST", "onvif",
                   "/onvif/snapshot.jpeg", {}},
        HeaderCase{"EmptyLastValue", "GET /a/b?a=1&b= HTTP/1.1\r\n", "GET", "a", "/a/b", {{"a", "1"}, {"b", ""}}},
        HeaderCase{"NameTwiceKeepsTheLast", "GET /a/b?x=1&x=2 HTTP/1.1\r\n", "GET", "a", "/a/b", {{"x", "2"}}},
        HeaderCase{"PairWithoutEqualsIsSkipped", "GET /a/b?flag&b=2 HTTP/1.1\r\n", "GET", "a", "/a/b", {{"b", "2"}}},
        HeaderCase{"AmpersandInThePathCutsNothing", "GET /a&c/b?x=1 HTTP/1.1\r\n", "GET", "a&c", "/a&c/b", {{"x", "1"}}},
        HeaderCase{"NothingDecoded", "GET /a/b?n=a%20b+c HTTP/1.1\r\n", "GET", "a", "/a/b", {{"n", "a%20b+c"}}},
        HeaderCase{"Http10LeavesItEmpty", "GET /de-ded/device.cgi?cmd=x HTTP/1.0\r\n\r\n", "", "", "", {}},
        HeaderCase{"NoPath", "GET HTTP/1.1\r\n", "GET", "", "", {}},
        HeaderCase{"QuestionMarkInTheMethod", "G?T /a/b HTTP/1.1\r\n", "G?T", "a", "/a/b", {}},
        HeaderCase{"EmptyQuery", "GET /a/b? HTTP/1.1\r\n", "GET", "a", "/a/b", {}},
        HeaderCase{"LongPath", "GET " + kLongPath + " HTTP/1.1\r\n", "GET", "de-ded", kLongPath, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both ends of a connected socket pair: the task writes into one, the test reads the other.
class Answers : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // The task owns this end and closes it when destroyed; the test has to close only peer.
        conn = std::make_unique<task>(fds[0]);
        peer = fds[1];
    }
    void TearDown() override { close(peer); }
    // Everything written so far (the task's end is closed first).
    std::string written() {
        // Closing the task's end gives the read loop its end of file; otherwise it would block
        // once the data ran out. Afterwards conn is null, so this has to be the last use of the
        // connection in a test.
        conn.reset();
        std::string all;
        char chunk[4096];
        ssize_t got;
        while ((got = read(peer, chunk, sizeof chunk)) > 0) all.append(chunk, static_cast<size_t>(got));
        return all;
    }
    std::unique_ptr<task> conn;
    int peer = -1;
};

TEST_F(Answers, ResponseMessageIsThe149ByteHeadThenTheBody) {
    conn->responseMessage(fwcmd::chunkForm("Success\n").c_str());
    const std::string all = written();
    ASSERT_GE(all.size(), 149u);
    // Pins the head byte for byte, including the header order. The pan-tilt tests skip exactly
    // these 149 bytes to reach the chunk.
    EXPECT_EQ(all.substr(0, 149),
              "HTTP/1.1 200 OK\r\nCache-Control: public,max-age=0\r\nContent-type: text/html\r\nConnection: close\r\n"
              "Transfer-Encoding: chunked\r\nServer: lighttpd/1.4.30\r\n\r\n");
    EXPECT_EQ(all.substr(149), "8\r\nSuccess\n\r\n0\r\n\r\n");
}

TEST_F(Answers, ChunkLengthIsLowerCaseHexWithoutLeadingZeros) {
    // 255 is ff in hexadecimal, so the first four characters are the size and its line end.
    EXPECT_EQ(fwcmd::chunkForm(std::string(255, 'a')).substr(0, 4), "ff\r\n");
    EXPECT_EQ(fwcmd::chunkForm(""), "0\r\n\r\n");  // the closing chunk alone
}

TEST_F(Answers, OtherPathGetsThe404PageWithStatus404Ok) {
    conn->response_get("/missing/page");
    const std::string page = task::notFoundPage("/missing/page");
    // The page is 112 fixed bytes plus the path. For "/missing/page", 13 characters, that makes
    // 125, which is also the content-length sent.
    EXPECT_EQ(page.size(), 112u + std::strlen("/missing/page"));
    EXPECT_EQ(written(), "HTTP/1.1 404 OK\r\nConnection: Close\r\ncontent-length:" + std::to_string(page.size()) +
                             "\r\n\r\n" + page);
}

// A path longer than the 4096-byte read chunk. Finding both the closing markup, 38 bytes long, and
// the full path shows that neither end of the page was lost.
TEST_F(Answers, LongPathGetsAWhole404Page) {
    const std::string path = "/x/" + std::string(6000, 'p');
    conn->response_get(path.c_str());
    const std::string all = written();
    EXPECT_EQ(all.substr(all.size() - 38), "<hr><h3>The Tiny Web Server<h3></body>");
    EXPECT_NE(all.find(path), std::string::npos);
}

// Three calls share one connection, and a single read at the end shows that none of them wrote
// even a status line.
TEST_F(Answers, SerialNumberPathGetsNothing) {
    conn->response_get("/serial_number/x");
    conn->response_get("/serial_number");
    conn->response_post("/video.mjpeg", "body");
    EXPECT_EQ(written(), "");
}

TEST_F(Answers, PlainAnswerSaysOkForEveryCode) {
    // The code goes into the status line, but the reason word stays "OK" even for 403. The
    // content-length of 2 is the size of "no".
    fwcmd::response_plain(*conn, "no", 403);
    EXPECT_EQ(written(), "HTTP/1.1 403 OK\r\nConnection: Close\r\ncontent-length:2\r\n\r\nno");
}

TEST(TaskAnswers, UnauthorizedAnswerHasNoBody) {
    // There is no content-length; the answer ends with the blank line after "Connection: Close",
    // so the client takes the close as its end.
    EXPECT_EQ(task::unauthorizedAnswer(),
              "HTTP/1.1 401 Unauthorized\r\nServer: Ravelinx/v1.0.0\r\nAccess-Control-Allow-Origin: *\r\n"
              "WWW-Authenticate: Basic realm=\"Unauthorized\"\r\nConnection: Close\r\n\r\n");
}

// value is the whole content of the Authorization header, scheme word included.
struct BasicCase {
    const char* name;
    std::string value;
    bool passes;
};

void PrintTo(const BasicCase& c, std::ostream* os) { *os << c.name; }

class BasicAuthorization : public ::testing::TestWithParam<BasicCase> {};

TEST_P(BasicAuthorization, PassesOnlyTheExactPair) {
    EXPECT_EQ(task::checkBasicAuthorization(GetParam().value, "admin", "s3cret"), GetParam().passes);
}

// The scheme has to be spelled "Basic" and followed by exactly one blank; a lower-case scheme or a
// second blank fails even with the right pair. Undecodable Base64, a missing colon and an empty
// value are plain refusals too.
INSTANTIATE_TEST_SUITE_P(
    Task, BasicAuthorization,
    ::testing::Values(BasicCase{"Right", "Basic " + base64Encode("admin:s3cret"), true},
                      BasicCase{"WrongPassword", "Basic " + base64Encode("admin:s3cre"), false},
                      BasicCase{"WrongUser", "Basic " + base64Encode("Admin:s3cret"), false},
                      BasicCase{"ThreePieces", "Basic " + base64Encode("user:pass:word"), false},
                      BasicCase{"BadBase64", "Basic !!!!", false},
                      BasicCase{"NoColon", "Basic " + base64Encode("admins3cret"), false},
                      BasicCase{"DigestScheme", "Digest username=\"admin\", response=\"x\"", false},
                      BasicCase{"BasicAlone", "Basic", false},
                      BasicCase{"LowerCaseScheme", "basic " + base64Encode("admin:s3cret"), false},
                      BasicCase{"TwoBlanks", "Basic  " + base64Encode("admin:s3cret"), false},
                      BasicCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct TokenCase {
    const char* name;
    int64_t offset;  // the stamp minus the clock, in seconds
    // Turns the digest's hexadecimal letters into capitals, which leaves its numeric value
    // unchanged.
    bool upperCase;
    bool passes;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class StampedToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(StampedToken, HonoursTheWindow) {
    // Fixes the present moment, so the offsets next to the window's edges do not depend on how
    // long the test takes.
    FakeClock clock(1714572309);
    const std::string seconds = std::to_string(1714572309 + GetParam().offset);
    // The token is the stamp, a dash and the MD5 of stamp and key joined together. Changing the
    // stamp therefore needs a new digest, which is why it is computed for each offset.
    std::string digest = md5(seconds + "camkey");
    if (GetParam().upperCase)
        for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(task::checkStampedToken(seconds + "-" + digest, "camkey"), GetParam().passes);
}

// Both edges are exclusive: a stamp may be less than 7200 seconds (two hours) ahead and less than
// 21600 seconds (six hours) behind. The capital-letter case is in time and still fails, so the
// digest is compared as text.
INSTANTIATE_TEST_SUITE_P(Task, StampedToken,
                         ::testing::Values(TokenCase{"Now", 0, false, true},
                                           TokenCase{"Ahead7199", 7199, false, true},
                                           TokenCase{"Ahead7200", 7200, false, false},
                                           TokenCase{"Behind21599", -21599, false, true},
                                           TokenCase{"Behind21600", -21600, false, false},
                                           TokenCase{"UpperCaseDigest", 0, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TaskToken, MalformedTokensFail) {
    FakeClock clock(1714572309);
    const std::string good = "1714572309-" + md5("1714572309camkey");
    // The well-formed token has to pass first; otherwise the refusals below could come from a
    // wrong clock or key.
    EXPECT_TRUE(task::checkStampedToken(good, "camkey"));
    EXPECT_FALSE(task::checkStampedToken(good, "otherkey"));
    EXPECT_FALSE(task::checkStampedToken("a-b-c", "camkey"));
    EXPECT_FALSE(task::checkStampedToken("1714572309", "camkey"));
    // The digest matches its stamp here, so the refusal has to come from the number, which is too
    // large for 64 bits.
    EXPECT_FALSE(task::checkStampedToken("99999999999999999999999-" + md5("99999999999999999999999camkey"), "camkey"));
    // No leading digits reads as 0, far behind the clock.
    EXPECT_FALSE(task::checkStampedToken("x-" + md5("xcamkey"), "camkey"));
}

// Values keep their quotes, and most end at the next comma. The two exceptions are cnonce and uri.
TEST(TaskDigest, CopiesEachFieldUpToItsEnd) {
    fwcmd::DigestInfo d{};
    const std::string value =
        "Digest username=\"admin\",realm=\"cam\",nonce=\"abc\",uri=\"/x\",response=\"r1\",qop=auth,nc=00000001,"
        "cnonce=\"c9\"";
    task::digestAnalysis((value + "\r\n").c_str(), &d);
    EXPECT_STREQ(d.username, "\"admin\"");
    EXPECT_STREQ(d.realm, "\"cam\"");
    EXPECT_STREQ(d.nonce, "\"abc\"");
    // The last field has no comma after it, so the copy runs to the end of the text and takes the
    // line break along.
    EXPECT_STREQ(d.cnonce, "\"c9\"\r\n");
    EXPECT_STREQ(d.response, "\"r1\"");
    EXPECT_STREQ(d.qop, "auth");
    EXPECT_STREQ(d.nc, "00000001");
    // The uri does not stop at a comma but runs to the line break, which it leaves out, and so it
    // swallows the fields behind it. They are still found on their own as well.
    EXPECT_STREQ(d.uri, "\"/x\",response=\"r1\",qop=auth,nc=00000001,cnonce=\"c9\"");
}

TEST(TaskDigest, MissingKeysStayAndLongValuesAreCut) {
    fwcmd::DigestInfo d{};
    // Put in beforehand to show that a key absent from the header leaves its field untouched
    // instead of clearing it.
    std::strcpy(d.realm, "kept");
    const std::string value = "Digest username=" + std::string(500, 'u');
    task::digestAnalysis(value.c_str(), &d);
    // Of the 500 characters 99 are kept, and the field still ends with a zero, or it could not be
    // read as a string here.
    EXPECT_EQ(std::string(d.username), std::string(99, 'u'));
    EXPECT_STREQ(d.realm, "kept");
    EXPECT_STREQ(d.nonce, "");
    // A null text has to be accepted; returning without a crash is the whole check.
    task::digestAnalysis(nullptr, &d);
}

}  // namespace
