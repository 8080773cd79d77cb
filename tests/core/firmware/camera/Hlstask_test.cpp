// The HLS port's request handling: what the front is asked for, the lines of a refusal and the
// 401 answer, with the wall clock held still.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/firmware/camera/Hlstask.h"
#include "core/firmware/camera/Task.h"
#include "core/foundation/Base64.h"
#include "core/foundation/Md5.h"
#include "core/foundation/SystemClock.h"

namespace {

using fwcmd::Hlstask;

const std::string kUser = "viewer";
const std::string kPassword = "Pa55-w0rd";
// Both edges of the accepted token window are counted from this second, so the 7199 and 7200
// second cases are exact.
constexpr int64_t kNow = 1800000000;

// Installs itself as the system clock for its own lifetime and takes itself out on destruction. As
// a fixture member it is in place before SetUp runs and leaves after TearDown, so a test's
// requests are judged at kNow.
class StillWallClock : public SystemClock {
public:
    StillWallClock() { SystemClock::install(this); }
    ~StillWallClock() override { SystemClock::install(nullptr); }
    timeval now() const override { return timeval{static_cast<time_t>(kNow), 0}; }
};

// Builds a token as the task accepts it: the decimal seconds, a dash, then the MD5 of those same
// digits followed directly by the key. The seconds stand in both halves, so changing the visible
// time alone breaks the hash.
std::string token(int64_t seconds, const std::string& key = kPassword) {
    return std::to_string(seconds) + "-" + md5(std::to_string(seconds) + key);
}
std::string basic(const std::string& userAndPassword) {
    return "Authorization: Basic " + base64Encode(userAndPassword) + "\r\n";
}

struct Asked {
    int32_t cameraId;
    std::string fileName;
    std::string token;
};

// The login lives in the AccountData singleton and the file source is static in Hlstask, so both
// outlast a test; TearDown has to undo what SetUp put there.
class HlstaskTest : public testing::Test {
protected:
    void SetUp() override {
        setLogin(kUser, kPassword);
        // The lambda writes into this fixture's list, so it must be removed before the fixture
        // goes away. Its fixed answer lets a test tell an admitted request from a 401.
        Hlstask::setFileSource([this](int32_t id, std::string file, std::string given, std::string& answer) {
            asked.push_back({id, file, given});
            answer = "HTTP/1.1 200 OK\r\n\r\nfile";
            return true;
        });
    }
    void TearDown() override {
        Hlstask::setFileSource(nullptr);
        setLogin("", "");
    }
    static void setLogin(const std::string& user, const std::string& password) {
        // Changes a copy and writes it back whole, so the camera's other fields keep their values.
        strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
        camera.strUserName = user;
        camera.strPassword = password;
        AccountData::getInstance()->setCameraInfo(camera);
    }
    // Hands the pieces to one task in turn; the printed lines and the last answer.
    std::string serve(const std::vector<std::string>& pieces, std::string& answer) {
        Hlstask connection(-1);
        testing::internal::CaptureStdout();
        for (const std::string& piece : pieces) connection.handleRequest(piece, answer);
        return testing::internal::GetCapturedStdout();
    }

    StillWallClock clock;
    std::vector<Asked> asked;
};

struct AdmitRow {
    const char* name;
    std::string request;
    Asked expected;
};
void PrintTo(const AdmitRow& row, std::ostream* os) { *os << row.name; }

class HlstaskAdmits : public HlstaskTest, public testing::WithParamInterface<AdmitRow> {};

TEST_P(HlstaskAdmits, AsksTheFrontForTheFile) {
    std::string answer;
    serve({GetParam().request}, answer);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].cameraId, GetParam().expected.cameraId);
    EXPECT_EQ(asked[0].fileName, GetParam().expected.fileName);
    EXPECT_EQ(asked[0].token, GetParam().expected.token);
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\n\r\nfile");
}

// The file name is the last part of the path (/hls/12.ts asks for 12.ts), and a token reaches the
// front as it was given, or empty when Basic did the admitting. A token dated 7199 seconds ahead
// still passes, one second short of the refused 7200. An id of 99999999999999 doesn't fit 32 bits
// and is held at INT32_MAX instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Requests, HlstaskAdmits,
    testing::Values(
        AdmitRow{"PlaylistByToken", "GET /index.m3u8?id=3&token=" + token(kNow) + " HTTP/1.1\r\n\r\n",
                 {3, "index.m3u8", token(kNow)}},
        AdmitRow{"NoIdIsCameraZero", "GET /index.m3u8?token=" + token(kNow) + " HTTP/1.1\r\n\r\n",
                 {0, "index.m3u8", token(kNow)}},
        AdmitRow{"SegmentByBasic", "GET /hls/12.ts?id=3 HTTP/1.1\r\n" + basic(kUser + ":" + kPassword) + "\r\n",
                 {3, "12.ts", ""}},
        AdmitRow{"LaterIdWins", "GET /index.m3u8?id=1&id=4 HTTP/1.1\r\n" + basic(kUser + ":" + kPassword) + "\r\n",
                 {4, "index.m3u8", ""}},
        AdmitRow{"PathWithoutSlash", "GET index.m3u8?token=" + token(kNow) + " HTTP/1.1\r\n\r\n",
                 {0, "index.m3u8", token(kNow)}},
        AdmitRow{"TokenJustInsideTheWindow", "GET /a.ts?token=" + token(kNow + 7199) + " HTTP/1.1\r\n\r\n",
                 {0, "a.ts", token(kNow + 7199)}},
        AdmitRow{"HugeIdHeldInRange", "GET /a.ts?id=99999999999999 HTTP/1.1\r\n" + basic(kUser + ":" + kPassword) + "\r\n",
                 {INT32_MAX, "a.ts", ""}}),
    [](const testing::TestParamInfo<AdmitRow>& info) { return std::string(info.param.name); });

struct RefuseRow {
    const char* name;
    std::string request;
    std::vector<std::string> lines;  // the check lines before the refusal line
};
void PrintTo(const RefuseRow& row, std::ostream* os) { *os << row.name; }

class HlstaskRefuses : public HlstaskTest, public testing::WithParamInterface<RefuseRow> {};

TEST_P(HlstaskRefuses, PrintsWhyAndAnswers401) {
    std::string answer;
    const std::string out = serve({GetParam().request}, answer);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(answer, fwcmd::task::unauthorizedAnswer());
    std::string expected;
    for (const std::string& line : GetParam().lines) expected += line + "\n";
    expected += "HLS: refused, the camera's user is \"" + kUser + "\"\n";
    expected += "HLS:----------------------------\nHLS:" + fwcmd::task::unauthorizedAnswer() +
                "\nHLS:----------------------------\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(out.find(kPassword), std::string::npos);
}

// Both ways in are tried before a refusal, so each row expects two lines. The token rows change
// one thing at a time: kNow + 7200 has a right hash but falls just outside the window, while the
// token of another key has a right time and a wrong hash.
INSTANTIATE_TEST_SUITE_P(
    Requests, HlstaskRefuses,
    testing::Values(
        RefuseRow{"DigestWithoutToken",
                  "GET /index.m3u8 HTTP/1.1\r\nAuthorization: Digest username=\"viewer\", nonce=\"n\"\r\n\r\n",
                  {"authorization format or type error", "token format error"}},
        RefuseRow{"WrongPassword", "GET /index.m3u8 HTTP/1.1\r\n" + basic(kUser + ":wrong") + "\r\n",
                  {"authorization username or password error", "token format error"}},
        RefuseRow{"TokenTooFarAhead", "GET /index.m3u8?token=" + token(kNow + 7200) + " HTTP/1.1\r\n\r\n",
                  {"authorization format or type error", "token time error"}},
        RefuseRow{"TokenOfAnotherKey", "GET /index.m3u8?token=" + token(kNow, "other") + " HTTP/1.1\r\n\r\n",
                  {"authorization format or type error", "token password error"}}),
    [](const testing::TestParamInfo<RefuseRow>& info) { return std::string(info.param.name); });

TEST_F(HlstaskTest, GathersARequestOverReads) {
    const std::string request = "GET /hls/5.ts?id=2 HTTP/1.1\r\n" + basic(kUser + ":" + kPassword) +
                                "Content-Length: 4\r\n\r\nbody";
    Hlstask connection(-1);
    std::string answer;
    // Feeds one byte per call and stops before the last one. The blank line after the headers
    // isn't the end, since Content-Length promises four more bytes: b, o and d still give false,
    // and y completes the request.
    for (size_t i = 0; i + 1 < request.size(); ++i) {
        EXPECT_FALSE(connection.handleRequest(request.substr(i, 1), answer)) << i;
        EXPECT_TRUE(answer.empty());
    }
    EXPECT_TRUE(connection.handleRequest(request.substr(request.size() - 1), answer));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].fileName, "5.ts");
    EXPECT_TRUE(connection.recvBuffer.empty());
}

TEST_F(HlstaskTest, MalformedOrOverlongGetsNoAnswer) {
    Hlstask connection(-1);
    std::string answer;
    // The headers are complete but the request line has no HTTP version, so the task gives no
    // answer, not even a 401.
    EXPECT_FALSE(connection.handleRequest("GET /index.m3u8\r\n\r\n", answer));
    EXPECT_TRUE(answer.empty());
    // This input holds no line end, so without the limit the buffer would go on growing while it
    // waits for one.
    EXPECT_FALSE(connection.handleRequest(std::string(Hlstask::kGatherBytes, 'x'), answer));
    EXPECT_TRUE(answer.empty());
    EXPECT_LE(connection.recvBuffer.size(), Hlstask::kGatherBytes);
    EXPECT_TRUE(asked.empty());
}

TEST_F(HlstaskTest, ACameraWithoutLoginAdmitsNoOne) {
    setLogin("", "");
    std::string answer;
    // The token key and the Basic pair are made from the same blank login the camera now has, so a
    // plain comparison would match; the task must still answer 401.
    serve({"GET /index.m3u8?token=" + token(kNow, "") + " HTTP/1.1\r\n" + basic(":") + "\r\n"}, answer);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(answer, fwcmd::task::unauthorizedAnswer());
}

}  // namespace
