// The two endpoint request readers: the snapshot request gathered over reads and the MJPEG
// request read left to right, over whole texts.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "core/firmware/camera/MjpegRequest.h"
#include "core/firmware/camera/SnapshotRequest.h"

namespace {

using fwcmd::MjpegRequest;
using fwcmd::SnapshotRequest;
using State = SnapshotRequest::State;

// Ends after the request line only; each case adds its own headers and the blank line that closes
// them.
const std::string kLine = "GET /onvif/snapshot.jpeg HTTP/1.1\r\n";

// One text and what parsing it must give. token and authorization stay empty when the request
// carries none or is not complete.
struct SnapshotCase {
    const char* name;
    std::string text;
    State state;
    size_t trailing;  // bytes left after a complete request
    std::string token, authorization;
};

void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

class SnapshotRequestParse : public ::testing::TestWithParam<SnapshotCase> {};

// consumed tells how many bytes the request took, so that what follows can be kept. In
// BodyWholeLeavesWhatFollows the text has 64 bytes and 3 trail, so 61 are consumed. A request that
// is incomplete or malformed consumes 0.
TEST_P(SnapshotRequestParse, ReadsTheGatheredText) {
    const SnapshotCase& c = GetParam();
    const SnapshotRequest r = SnapshotRequest::parse(c.text);
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(r.consumed, c.state == State::Complete ? c.text.size() - c.trailing : 0);
    EXPECT_EQ(r.token, c.token);
    EXPECT_EQ(r.authorization, c.authorization);
}

// Built from kLine, which has to stay above it: constants of one source file are set up in the
// order of their definitions.
const std::string kWhole = kLine + "Content-Length: 5\r\n\r\n12345";

// A length is honoured only under the exact name Content-Length, so the lower-case header asks for
// no body and the request is complete at once. A negative length also means no body, while one too
// large for 64 bits keeps the request waiting instead of wrapping to a small number. For repeated
// tokens or Authorization headers the last usable one wins: "token=a=b" is skipped, so "1-a"
// stays.
INSTANTIATE_TEST_SUITE_P(
    Task, SnapshotRequestParse,
    ::testing::Values(
        SnapshotCase{"NoBlankLineYet", kLine + "Host: x\r\n", State::Incomplete, 0, "", ""},
        SnapshotCase{"BodyHalfThere", kLine + "Content-Length: 10\r\n\r\n12345", State::Incomplete, 0, "", ""},
        SnapshotCase{"BodyWholeLeavesWhatFollows", kWhole + "GET", State::Complete, 3, "", ""},
        SnapshotCase{"NegativeLengthCountsAsZero", kLine + "Content-Length: -30\r\n\r\n", State::Complete,
                     0, "", ""},
        SnapshotCase{"HugeLengthWaits", kLine + "Content-Length: 99999999999999999999999\r\n\r\n", State::Incomplete, 0,
                     "", ""},
        SnapshotCase{"HeaderNamesCountCase", kLine + "content-length: 10\r\n\r\n", State::Complete,
                     0, "", ""},
        SnapshotCase{"NoVersion", "GET /onvif/snapshot.jpeg\r\n\r\n", State::Malformed, 0, "", ""},
        SnapshotCase{"NoSpaceInTheRequestLine", "GET HTTP/1.1\r\n\r\n", State::Malformed, 0, "", ""},
        SnapshotCase{"LastTokenCounts", "GET /onvif/snapshot.jpeg?token=1-a&token=2-b HTTP/1.1\r\n\r\n",
                     State::Complete, 0, "2-b", ""},
        SnapshotCase{"TokenWithTwoEqualsIsIgnored", "GET /onvif/snapshot.jpeg?token=1-a&token=a=b HTTP/1.1\r\n\r\n",
                     State::Complete, 0, "1-a", ""},
        SnapshotCase{"LastAuthorizationCounts", kLine + "Authorization: Basic a\r\nAuthorization: Basic b\r\n\r\n",
                     State::Complete, 0, "", "Basic b"},
        SnapshotCase{"HeaderWithoutItsSpaceIsSkipped", kLine + "Authorization:Basic a\r\n\r\n", State::Complete,
                     0, "", ""},
        SnapshotCase{"Http10VersionIsRead", "GET /onvif/snapshot.jpeg?token=t HTTP/1.0\r\n\r\n", State::Complete, 0,
                     "t", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct MjpegCase {
    const char* name;
    std::string text;
    std::string method, path, user, digest;
    // True when at least one field was longer than its room and lost its end.
    bool cut;
    // nullopt when no body is handed on, as for a GET or a POST without a length.
    std::optional<std::string> postBody;
};

void PrintTo(const MjpegCase& c, std::ostream* os) { *os << c.name; }

class MjpegRequestParse : public ::testing::TestWithParam<MjpegCase> {};

// parse takes a C string, so the text ends at its first zero byte.
TEST_P(MjpegRequestParse, ReadsTheFields) {
    const MjpegCase& c = GetParam();
    const MjpegRequest r = MjpegRequest::parse(c.text.c_str());
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.user, c.user);
    EXPECT_EQ(r.digest, c.digest);
    EXPECT_EQ(r.cut, c.cut);
    EXPECT_EQ(r.postBody, c.postBody);
}

// Both are longer than the room for their field: 100 characters are cut to 63, and 300 to 207.
const std::string kLongUser(100, 'u');
const std::string kLongDigest(300, 'd');

// Values are found by position, not by key name: the first goes to user and ends at "&", the
// second goes to digest and runs to the blank, so "abc&x=1" stays whole. A POST without a query
// still fills user, with the text after the blank in its Content-Length header. Its body is
// counted back from the end: length 4 gives "abcd". A length of 100000 reaches past the start, so
// the body begins at the first byte, and the expected value stops before the first line end.
INSTANTIATE_TEST_SUITE_P(
    Task, MjpegRequestParse,
    ::testing::Values(
        MjpegCase{"UserAndDigest", "GET /video.mjpeg?user=admin&pwd=abc HTTP/1.1\r\n\r\n", "GET", "/video.mjpeg",
                  "admin", "abc", false, std::nullopt},
        MjpegCase{"KeyNamesDoNotMatter", "get /VIDEO.MJPEG?a=ADMIN&b=ABC HTTP/1.1\r\n", "get", "/VIDEO.MJPEG", "ADMIN",
                  "ABC", false, std::nullopt},
        MjpegCase{"AmpersandDoesNotEndTheSecondValue", "GET /video.mjpeg?user=a&pwd=abc&x=1 HTTP/1.1\r\n", "GET",
                  "/video.mjpeg", "a", "abc&x=1", false, std::nullopt},
        MjpegCase{"EndsBeforeTheValues", "GET /video.mjpeg", "GET", "/video.mjpeg", "", "", false, std::nullopt},
        MjpegCase{"Empty", "", "", "", "", "", false, std::nullopt},
        MjpegCase{"LongFieldsAreCut", "GETGET /" + std::string(80, 'p') + "?u=" + kLongUser + "&p=" + kLongDigest,
                  "GETG", "/" + std::string(54, 'p'), std::string(63, 'u'), std::string(207, 'd'), true,
                  std::nullopt},
        MjpegCase{"PostBodyIsTheLastBytes", "POST /video.mjpeg HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", "POST",
                  "/video.mjpeg", "4\r\n\r\nabcd", "", false, "abcd"},
        MjpegCase{"PostLengthBeyondTheTextTakesTheWholeText",
                  "POST /x HTTP/1.1\r\nContent-Length: 100000\r\n\r\nab", "POST", "/x",
                  "100000\r\n\r\nab", "", false, "POST /x HTTP/1.1"},
        MjpegCase{"PostWithoutLengthHandsOnNothing", "POST /x HTTP/1.1\r\n\r\n", "POST", "/x", "", "", false,
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST because a null pointer cannot be written as the std::string of a case.
TEST(MjpegRequestParse, NullIsEmpty) {
    const MjpegRequest r = MjpegRequest::parse(nullptr);
    EXPECT_TRUE(r.method.empty());
    EXPECT_FALSE(r.postBody);
}

}  // namespace
