/*
 * Checks the text side of an RTSP connection without a network: request text becomes a record, a
 * record and the connection's state become a response, and the media values become SDP and
 * RTP-Info lines. Parsing and formatting are static and are called directly, while the rest runs
 * on a connection object whose session and media records the tests fill in first. The answer()
 * helper joins the two halves, passing parsed text on to the method handler and returning the
 * response before it is turned into text. Tables of rows drive the parser, audio format and
 * RTP-Info tests, so a new case there is a new row.
 */
#include "core/firmware/rtsp/Rtsptask.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "core/foundation/KZBUtils.h"
#include "core/stream/AdtsContext.h"

namespace {

using Request = Rtsptask::RequestMessage_t;
using Response = Rtsptask::ResponseMessage_t;

// Drops the one empty piece that a closing CRLF can leave, so "a\r\nb\r\n" counts as two lines.
// Only one is dropped, so a further blank line would still be counted.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out = KZBUtils::split(text, "\r\n");
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// A connection on one end of a socket pair: no network, no local IPv4 address.
class RtsptaskUnit : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds), 0); }
    void TearDown() override {
        close(m_fds[0]);
        close(m_fds[1]);
    }
    // Runs one request through the parser and the method handler. The parse check is an EXPECT
    // because a fatal assertion cannot be used in a function that returns a value.
    Response answer(const std::string& text) {
        Request request;
        EXPECT_EQ(Rtsptask::parseRequest(text, request), Rtsptask::Parse::Whole);
        Response response;
        task.handlerConnectionMessage(request, response);
        return response;
    }
    int m_fds[2] = {-1, -1};
    // Built on descriptor -1 rather than on the socket pair; the local address test makes its own
    // connection on m_fds[0].
    Rtsptask task{-1, nullptr};
};

// ---- parsing ----

struct ParseRow {
    std::string name;
    std::string text;
    Rtsptask::Parse result;
};
void PrintTo(const ParseRow& row, std::ostream* os) { *os << row.name; }

class RtsptaskParse : public testing::TestWithParam<ParseRow> {};

TEST_P(RtsptaskParse, DropsWhatIsNoWholeRequest) {
    Request request;
    // GoogleTest holds one stdout capture at a time, so each capture must be fetched before
    // another starts.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Rtsptask::parseRequest(GetParam().text, request), GetParam().result);
    const std::string out = testing::internal::GetCapturedStdout();
    // The traces never show an Authorization value.
    EXPECT_EQ(out.find(KZBUtils::aToHexString("c2VjcmV0")), std::string::npos) << out;
}

// A request line is three words parted by single blanks: a doubled blank, a blank at the end or a
// missing version all give BadRequestLine. NoHeaderLine has a valid request line and the blank
// line with nothing between them. The lower-case row shows that a header's value is hidden
// whatever the case of its name, unlike the lookup of parsed headers, which is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Rtsptask, RtsptaskParse,
    testing::Values(
        ParseRow{"Whole", "OPTIONS rtsp://h/live RTSP/1.0\r\nCSeq: 1\r\n\r\n", Rtsptask::Parse::Whole},
        ParseRow{"NoBlankLine", "DESCRIBE x RTSP/1.0\r\nAuthorization: Basic c2VjcmV0\r\n", Rtsptask::Parse::NoBlankLine},
        ParseRow{"DoubleSpace", "OPTIONS  rtsp://h/live RTSP/1.0\r\nAuthorization: Basic c2VjcmV0\r\n\r\n",
                 Rtsptask::Parse::BadRequestLine},
        ParseRow{"TrailingSpace", "OPTIONS rtsp://h/live RTSP/1.0 \r\nCSeq: 1\r\n\r\n", Rtsptask::Parse::BadRequestLine},
        ParseRow{"TwoWords", "OPTIONS rtsp://h/live\r\nCSeq: 1\r\n\r\n", Rtsptask::Parse::BadRequestLine},
        ParseRow{"NoHeaderLine", "OPTIONS rtsp://h/live RTSP/1.0\r\n\r\n", Rtsptask::Parse::NoHeaderLine},
        ParseRow{"LowerCaseAuthorizationHidden",
                 "OPTIONS  x RTSP/1.0\r\nauthorization: Basic c2VjcmV0\r\nCSeq: 1\r\n\r\n",
                 Rtsptask::Parse::BadRequestLine}),
    [](const testing::TestParamInfo<ParseRow>& info) { return info.param.name; });

// The doubled blank makes the request line bad, which brings on the trace. Comparing the whole
// output shows that the value is cut right after the colon while the line break, the other header
// and the blank line stay.
TEST(Rtsptask, TraceKeepsTheAuthorizationNameOnly) {
    Request request;
    testing::internal::CaptureStdout();
    Rtsptask::parseRequest("A  B C\r\nAuthorization: Digest response=\"x\"\r\nCSeq: 2\r\n\r\n", request);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[3]" + KZBUtils::aToHexString("Authorization:\r\nCSeq: 2\r\n\r\n") + "\n");
}

// Neither request has a Content-Length, yet everything after the first blank line lands in the
// body. Two requests arriving in one read are therefore not parsed as two: the second is only
// found by looking at the body.
TEST(Rtsptask, SecondRequestOfAReadIsTheFirstsBody) {
    Request request;
    const std::string second = "OPTIONS rtsp://h/live RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    ASSERT_EQ(Rtsptask::parseRequest("OPTIONS rtsp://h/live RTSP/1.0\r\nCSeq: 1\r\n\r\n" + second, request),
              Rtsptask::Parse::Whole);
    EXPECT_EQ(request.method, "OPTIONS");
    EXPECT_EQ(request.heads.at("CSeq"), "1");
    EXPECT_EQ(request.body, second);
}

TEST(Rtsptask, HeaderLinesSplitOnColonBlankIntoExactlyTwo) {
    Request request;
    // A line is kept only if splitting on a colon and a blank gives two parts. "CSeq:2" and the
    // folded line give one and "X: a: b" gives three, so they are dropped; "Empty: " gives a name
    // and an empty value. Of the two Accept lines the later one wins.
    Rtsptask::handlerRequestHead(request, "cseq: 1\r\nCSeq:2\r\nX: a: b\r\nAccept: application/sdp\r\nAccept: b\r\n"
                                          "Empty: \r\n folded");
    EXPECT_EQ(request.heads, (Rtsptask::HeadMap{{"cseq", "1"}, {"Accept", "b"}, {"Empty", ""}}));
    // Names keep the case they were sent in and are looked up exactly. A missing name gives an
    // empty string, so this lookup cannot tell it from a header sent with an empty value.
    EXPECT_EQ(Rtsptask::getFieldOfHead(request.heads, "CSeq"), "");
    EXPECT_EQ(Rtsptask::getFieldOfHead(request.heads, "cseq"), "1");
}

TEST(Rtsptask, RequestLineOfOtherWordCountsLeavesTheRecord) {
    Request request;
    // A marker value: a line of four words must leave what the record already holds.
    request.method = "kept";
    Rtsptask::handlerRequestLine(request, "A B C D");
    EXPECT_EQ(request.method, "kept");
    Rtsptask::handlerRequestLine(request, "PLAY rtsp://h/live RTSP/1.0");
    EXPECT_EQ(request.url, "rtsp://h/live");
    EXPECT_EQ(request.version, "RTSP/1.0");
}

// ---- the response text ----

TEST(Rtsptask, ResponseWritesHeadersInNameOrderAndLengthOnlyWithABody) {
    Response response;
    // A fresh response is already a 500, so a handler that fills in nothing answers with an error.
    EXPECT_EQ(Rtsptask::getResponesMessage(response), "RTSP/1.0 500 Internal Server Error\r\n\r\n");
    response.code = "200";
    response.reason = "OK";
    // Given out of order on purpose. The output follows the map's byte order, where CSeq precedes
    // Connection because 'S' sorts before 'o', and a header with an empty value still gets its
    // line.
    response.heads = {{"Session", "s"}, {"Server", "v"}, {"Date", "d"}, {"Content-Type", "t"},
                      {"Connection", "c"}, {"CSeq", ""}};
    EXPECT_EQ(Rtsptask::getResponesMessage(response),
              "RTSP/1.0 200 OK\r\nCSeq: \r\nConnection: c\r\nContent-Type: t\r\nDate: d\r\nServer: v\r\n"
              "Session: s\r\n\r\n");
    response.heads.clear();
    response.body = std::string(312, 'x');
    // Content-Length is worked out from the body; it is not among the headers, which were just
    // cleared.
    EXPECT_EQ(Rtsptask::getResponesMessage(response),
              "RTSP/1.0 200 OK\r\nContent-Length: 312\r\n\r\n" + std::string(312, 'x'));
}

// ---- SDP and RTP-Info ----

TEST_F(RtsptaskUnit, SdpOfAnUnattachedConnection) {
    const std::vector<std::string> sdp = lines(task.getSdpInfo(Rtsptask::MediaInfo_t{}));
    ASSERT_EQ(sdp.size(), 16u);
    EXPECT_EQ(sdp[0], "v=0");
    // The address after "IP4 " is empty, as the connection has no socket to take one from.
    EXPECT_EQ(sdp[1], "o=- 1 1 IN IP4 ");
    // Default media values are written as they are: a clock rate of 0, and a lone comma where the
    // two parameter sets would be.
    EXPECT_EQ(sdp[8], "a=rtpmap:96 H264/0");
    EXPECT_EQ(sdp[10], "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=,; profile-level-id=640028");
    EXPECT_EQ(sdp[14], "a=rtpmap:97 MPEG4-GENERIC/0/1");
    EXPECT_EQ(sdp[15],
              "a=fmtp:97 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
              "indexdeltalength=3;config=");
}

TEST_F(RtsptaskUnit, SdpLinesWithAttachedValues) {
    Rtsptask::MediaInfo_t media;
    // The length is given because the SPS holds a NUL, at which a plain literal would end. The
    // parameter sets go into the SDP as Base64, four bytes giving eight characters with two '=' of
    // padding, while the audio config is written as hex.
    media.video_sps = std::string("\x67\x42\x00\x1e", 4);
    media.video_pps = std::string("\x68\xce\x3c\x80", 4);
    media.audio_dsi = std::string("\x15\x88", 2);
    media.video_clock_rate = 90000;
    media.audio_clock_rate = 8000;
    const std::string sdp = task.getSdpInfo(media);
    EXPECT_EQ(sdp.substr(sdp.size() - 2), "\r\n");
    const std::vector<std::string> l = lines(sdp);
    // The first seven lines describe the session; the video and audio sections start at index 7.
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 7),
              (std::vector<std::string>{"v=0", "o=- 1 1 IN IP4 ", "s=svkxuvciau", "c=IN IP4 0.0.0.0", "t=0 0",
                                        "a=control:*", "a=range:npt=0-"}));
    EXPECT_EQ(std::vector<std::string>(l.begin() + 7, l.end()),
              (std::vector<std::string>{
                  "m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000", "a=control:trackID=0",
                  "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=Z0IAHg==,aM48gA==; profile-level-id=640028",
                  "m=audio 0 RTP/AVP 97", "b=AS:16", "a=control:trackID=1", "a=rtpmap:97 MPEG4-GENERIC/8000/1",
                  "a=fmtp:97 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
                  "indexdeltalength=3;config=1588"}));
}

// The audio lines follow the rate and channels of the stream's ADTS header; without one (raw
// AAC, or a header that names no format) they stay AAC LC, 8 kHz, mono.
struct AudioSdpRow {
    std::string name;
    std::string adtsHeader;
    // What follows "MPEG4-GENERIC/" (rate/channels), and the AudioSpecificConfig as lower-case
    // hex.
    std::string rtpmap, config;
};
void PrintTo(const AudioSdpRow& row, std::ostream* os) { *os << row.name; }

class RtsptaskAudioSdp : public RtsptaskUnit, public testing::WithParamInterface<AudioSdpRow> {};

TEST_P(RtsptaskAudioSdp, AnnouncesTheStreamsAudioFormat) {
    const AudioSdpRow& row = GetParam();
    Rtsptask::MediaInfo_t media;
    // The ADTS header is turned into an AudioSpecificConfig and that into the media record's audio
    // fields, so each row covers the whole way from stream bytes to SDP text.
    Rtsptask::setAudioFormat(media, adts_audio_specific_config(reinterpret_cast<const uint8_t*>(row.adtsHeader.data()),
                                                               row.adtsHeader.size()));
    const std::vector<std::string> l = lines(task.getSdpInfo(media));
    ASSERT_EQ(l.size(), 16u);
    EXPECT_EQ(l[14], "a=rtpmap:97 MPEG4-GENERIC/" + row.rtpmap);
    EXPECT_EQ(l[15], "a=fmtp:97 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
                     "indexdeltalength=3;config=" + row.config);
}

// For 44.1 kHz stereo the bytes 50 80 hold profile 1 (AAC LC, object type 2), rate index 4 and 2
// channels. Packed as 00010 0100 0010 000 they give 0x1210. In the six-channel row the channel
// count spans two bytes: the last bit of 4D and the top two of 80 make 110. The reserved row has
// rate index 13, which names no rate, and the raw AAC row lacks the 0xFFF sync word; both keep the
// default.
INSTANTIATE_TEST_SUITE_P(
    Rtsptask, RtsptaskAudioSdp,
    testing::Values(AudioSdpRow{"RawAacKeepsEightKilohertzMono", std::string("\x21\x10\x04\x60\x8c\x1c\x00", 7),
                                "8000/1", "1588"},
                    AudioSdpRow{"Adts8kMono", std::string("\xFF\xF1\x6C\x40\x20\x1F\xFC", 7), "8000/1", "1588"},
                    AudioSdpRow{"Adts16kMono", std::string("\xFF\xF1\x60\x40\x20\x1F\xFC", 7), "16000/1", "1408"},
                    AudioSdpRow{"Adts44kStereo", std::string("\xFF\xF1\x50\x80\x20\x1F\xFC", 7), "44100/2", "1210"},
                    AudioSdpRow{"Adts48kSixChannels", std::string("\xFF\xF1\x4D\x80\x20\x1F\xFC", 7), "48000/6",
                                "11b0"},
                    AudioSdpRow{"AdtsOfAReservedRate", std::string("\xFF\xF1\x74\x40\x20\x1F\xFC", 7), "8000/1",
                                "1588"}),
    [](const testing::TestParamInfo<AudioSdpRow>& info) { return info.param.name; });

struct RtpInfoRow {
    std::string name;
    std::string url;
    bool video, audio;
    // Only the video counters can be set; the audio ones keep their initial 0, so the AudioAlone
    // row shows that video values do not leak into the audio entry.
    uint16_t videoSeq;
    uint32_t videoTime;
    std::string expected;
};
void PrintTo(const RtpInfoRow& row, std::ostream* os) { *os << row.name; }

class RtsptaskRtpInfo : public RtsptaskUnit, public testing::WithParamInterface<RtpInfoRow> {};

TEST_P(RtsptaskRtpInfo, ListsTheTracksSetUp) {
    const RtpInfoRow& row = GetParam();
    task.getSession().bVideoSetup = row.video;
    task.getSession().bAudioSetup = row.audio;
    task.getMediaInfo().video_seq = row.videoSeq;
    task.getMediaInfo().video_rtptime = row.videoTime;
    EXPECT_EQ(task.getRtpInfo(row.url), row.expected);
}

// One slash or backslash at the end is cut before "/trackID=n" is added, so "live//" keeps one and
// ends up with two. A URL that already names a track is not shortened. Each entry closes with its
// own semicolon, which also parts it from the next, and no track set up gives an empty string.
// 3000000000 is above the signed 32-bit maximum of 2147483647, so a signed conversion would print
// it as negative.
INSTANTIATE_TEST_SUITE_P(
    Rtsptask, RtsptaskRtpInfo,
    testing::Values(
        RtpInfoRow{"BothFresh", "rtsp://host/live", true, true, 0, 0,
                   "url=rtsp://host/live/trackID=0;seq=0;rtptime=0;url=rtsp://host/live/trackID=1;seq=0;rtptime=0;"},
        RtpInfoRow{"TrailingSlashCut", "rtsp://host/live/", true, false, 0, 0,
                   "url=rtsp://host/live/trackID=0;seq=0;rtptime=0;"},
        RtpInfoRow{"OnlyOneSlashCut", "rtsp://host/live//", true, false, 0, 0,
                   "url=rtsp://host/live//trackID=0;seq=0;rtptime=0;"},
        RtpInfoRow{"BackslashCut", "rtsp://host/live\\", true, false, 0, 0,
                   "url=rtsp://host/live/trackID=0;seq=0;rtptime=0;"},
        RtpInfoRow{"TrackInTheUrl", "rtsp://host/live/trackID=0", true, false, 0, 0,
                   "url=rtsp://host/live/trackID=0/trackID=0;seq=0;rtptime=0;"},
        RtpInfoRow{"AudioAlone", "rtsp://host/live", false, true, 9, 9,
                   "url=rtsp://host/live/trackID=1;seq=0;rtptime=0;"},
        RtpInfoRow{"None", "rtsp://host/live", false, false, 0, 0, ""},
        RtpInfoRow{"EmptyUrl", "", true, false, 0, 0, "url=/trackID=0;seq=0;rtptime=0;"},
        RtpInfoRow{"CountersUnsigned", "rtsp://h", true, false, 65535, 3000000000u,
                   "url=rtsp://h/trackID=0;seq=65535;rtptime=3000000000;"}),
    [](const testing::TestParamInfo<RtpInfoRow>& info) { return info.param.name; });

// ---- the methods ----

TEST_F(RtsptaskUnit, LocalAddressOfAConnectionWithoutIpv4IsEmpty) {
    // A socket of another address family and an invalid descriptor both give the empty string, so
    // a caller cannot tell them apart.
    Rtsptask pair(m_fds[0], nullptr);
    EXPECT_EQ(pair.getLocalIP(), "");
    EXPECT_EQ(Rtsptask(-1, nullptr).getLocalIP(), "");
}

TEST_F(RtsptaskUnit, SessionAndSsrcsHaveTheirShapes) {
    EXPECT_TRUE(std::regex_match(task.getSession().sessionId, std::regex("[0-9]{19}")));
    // Eight hex digits are the four bytes that the SSRC takes up in an RTP header.
    EXPECT_TRUE(std::regex_match(task.getSession().videoSsrc, std::regex("[0-9a-f]{8}")));
    EXPECT_TRUE(std::regex_match(task.getSession().audioSsrc, std::regex("[0-9a-f]{8}")));
    EXPECT_NE(task.getSession().sessionId, Rtsptask(-1, nullptr).getSession().sessionId);
}

TEST_F(RtsptaskUnit, DescribeWantsExactlyApplicationSdp) {
    // A list that contains the right type, the type in another case and a missing header are all
    // refused: the value must equal application/sdp.
    for (const std::string accept : {"Accept: application/sdp, text/plain\r\n", "Accept: APPLICATION/SDP\r\n", ""}) {
        const Response r = answer("DESCRIBE rtsp://h/live RTSP/1.0\r\nCSeq: 3\r\n" + accept + "\r\n");
        EXPECT_EQ(r.code, "500") << accept;
        EXPECT_EQ(r.body, "") << accept;
        // CSeq is echoed even on a refusal, so that the client can match the answer to its
        // request, and no other header is set.
        EXPECT_EQ(r.heads, (Rtsptask::HeadMap{{"CSeq", "3"}})) << accept;
    }
    const Response r = answer("DESCRIBE rtsp://h/live RTSP/1.0\r\nCSeq: 3\r\nAccept: application/sdp\r\n\r\n");
    EXPECT_EQ(r.code, "200");
    // Only the names are compared, since Date varies with the time of the run. They come in byte
    // order, which puts the lower-case x- names last.
    std::vector<std::string> names;
    for (const auto& entry : r.heads) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"CSeq", "Content-Base", "Content-Type", "Date", "Expires",
                                               "x-Accept-Dynamic-Rate", "x-Accept-Retransmit"}));
    EXPECT_EQ(r.heads.at("Content-Base"), "rtsp://h/live");
    EXPECT_TRUE(std::regex_match(r.heads.at("Date"),
                                 std::regex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} GMT")));
    EXPECT_EQ(lines(r.body).size(), 16u);
}

// Method names are case-sensitive, so "options" is refused just like the methods that are not
// handled. Such a request still gets an answer: the default 500 with its CSeq echoed.
TEST_F(RtsptaskUnit, MethodsAreMatchedExactly) {
    for (const std::string method : {"options", "PAUSE", "GET_PARAMETER", "RECORD"}) {
        const Response r = answer(method + " rtsp://h/live RTSP/1.0\r\nCSeq: 9\r\n\r\n");
        EXPECT_EQ(r.code + " " + r.reason, "500 Internal Server Error") << method;
        EXPECT_EQ(r.heads, (Rtsptask::HeadMap{{"CSeq", "9"}})) << method;
    }
}

}  // namespace
