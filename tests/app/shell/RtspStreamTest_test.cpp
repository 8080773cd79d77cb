/*
 * Checks the function that tries an RTSP address and reports whether it opens, whether its video
 * is H.264 and whether its audio is 16 kHz AAC. The table starts a camera per row, builds the
 * address with the row's login and compares the return value and both flags. The failure tests use
 * a refused port, a server that never answers and addresses that are not network streams. Flags
 * start at -1, so an expected 0 proves that the call wrote it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "app/shell/RtspStreamTest.h"
#include "core/foundation/RtspAddress.h"
#include "tests/app/shell/RtspTestCamera.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"

namespace {

using RtspCamera = RtspTestCamera;

struct StreamCase {
    const char* name;
    const char* media;
    std::vector<std::string> serverOptions;
    const char* user;
    const char* password;
    int result, isH264, isAac16k;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, OpensAndNamesTheCodecs) {
    const StreamCase& c = GetParam();
    RtspCamera camera(c.media, c.serverOptions);
    int isH264 = -1, isAac16k = -1;
    EXPECT_EQ(JNA_test_rtsp_stream(camera.url(c.user, c.password).c_str(), &isH264, &isAac16k), c.result);
    EXPECT_EQ(isH264, c.isH264);
    EXPECT_EQ(isAac16k, c.isAac16k);
}

// The space, colon, at sign and slash all have a meaning in an address or are not allowed there,
// so this login works only if it is escaped when the address is built and restored before it is
// sent.
const std::vector<std::string> kLogin{"--user", "us er", "--password", "p@ss:w/rd"};

// The two AAC rows differ in sample rate alone: 8 kHz leaves isAac16k at 0 and 16 kHz sets it to
// 1.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamTest,
    ::testing::Values(StreamCase{"H264", "h264", {}, "", "", 0, 1, 0},
                      StreamCase{"H265", "h265", {}, "", "", 0, 0, 0},
                      StreamCase{"H264WithAac8kHz", "h264-aac8k", {}, "", "", 0, 1, 0},
                      StreamCase{"H264WithAac16kHz", "h264-aac16k", {}, "", "", 0, 1, 1},
                      StreamCase{"UdpOnlyCamera_Answers461_OpensOverUdp", "h264", {"--udp-only"}, "", "", 0, 1, 0},
                      StreamCase{"LoginWithColonAtAndSlash", "h264", kLogin, "us er", "p@ss:w/rd", 0, 1, 0},
                      StreamCase{"WrongLogin", "h264", kLogin, "us er", "p@ss", 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamTestFailures, AClosedPortGivesOne) {
    int isH264 = -1, isAac16k = -1;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/live";
    EXPECT_EQ(JNA_test_rtsp_stream(url.c_str(), &isH264, &isAac16k), 1);
    EXPECT_EQ(isH264, 0);
    EXPECT_EQ(isAac16k, 0);
    // A null address is answered like a failed open, with 1.
    EXPECT_EQ(JNA_test_rtsp_stream(nullptr, &isH264, &isAac16k), 1);
}

TEST(StreamTestFailures, AnAddressThatNeverAnswersTimesOutOnBothTries) {
    // Connections complete in the backlog, but nothing is ever read or answered.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/live";

    int isH264 = -1, isAac16k = -1;
    const auto start = std::chrono::steady_clock::now();
    // The time-out is in microseconds: 300000 is 0.3 s, so two tries take about 0.6 s. A single
    // try would stay under the lower limit of 0.5 s.
    EXPECT_EQ(testRtspStream(url.c_str(), &isH264, &isAac16k, 300000), 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.5) << "both tries waited for their time-out";
    EXPECT_LT(seconds, 5.0) << "the second try keeps the time-out";
    close(listener);
}

TEST(StreamTestFailures, OnlyNetworkProtocolsAreOpened) {
    // A stream FFmpeg would happily read from a file: refused by the protocol list.
    ScratchDir dir;
    const std::string file = (dir.path() / "video.h264").string();
    // The file has to exist and be playable, otherwise the calls below would fail for want of a
    // stream and prove nothing about the protocols.
    ASSERT_EQ(streamtest::runProgram("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                "testsrc=size=160x120:rate=5", "-t", "1", "-c:v", "libx264", "-f",
                                                "h264", file}),
              0);
    int isH264 = -1, isAac16k = -1;
    // Three ways to name a local file: the file protocol, a bare path, and FFmpeg's concat
    // protocol, which wraps further names inside its own.
    for (const std::string& url : {"file:" + file, file, "concat:" + file + "|" + file})
        EXPECT_EQ(JNA_test_rtsp_stream(url.c_str(), &isH264, &isAac16k), 1) << url;
    EXPECT_EQ(isH264, 0);
}

}  // namespace
