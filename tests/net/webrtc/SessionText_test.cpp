#include "net/webrtc/SessionText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "net/webrtc/Peer.h"

namespace {

// --- the H.264 format an answer uses -------------------------------------------------------

struct H264Case {
    const char* name;
    std::string sdp;
    int payloadType;  // 0: no choice
    std::string profile;
};

void PrintTo(const H264Case& c, std::ostream* out) {
    *out << c.name;
}

const char* kHead = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

std::string video(const std::string& formats, const std::string& attributes) {
    return "m=video 9 UDP/TLS/RTP/SAVPF " + formats + "\r\nc=IN IP4 0.0.0.0\r\n" + attributes;
}

class ChooseH264 : public testing::TestWithParam<H264Case> {};

TEST_P(ChooseH264, PicksFromTheFirstVideoSection) {
    const H264Case& c = GetParam();
    auto choice = net::chooseH264(c.sdp);
    if (c.payloadType == 0) {
        EXPECT_FALSE(choice);
        return;
    }
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->payloadType, c.payloadType);
    EXPECT_EQ(choice->profileLevelId, c.profile);
}

INSTANTIATE_TEST_SUITE_P(
    Offers, ChooseH264,
    testing::Values(
        // As aiortc offers: VP8 first, then H.264 in both modes and two profiles.
        H264Case{"ConstrainedBaselineModeOne_BeatsBaselineAndModeZero",
                 std::string(kHead) + video("97 99 101 103",
                                            "a=rtpmap:97 VP8/90000\r\n"
                                            "a=rtpmap:99 H264/90000\r\na=fmtp:99 packetization-mode=1;profile-level-id=42001f\r\n"
                                            "a=rtpmap:101 H264/90000\r\na=fmtp:101 packetization-mode=0;profile-level-id=42e01f\r\n"
                                            "a=rtpmap:103 h264/90000\r\na=fmtp:103 level-asymmetry-allowed=1; packetization-mode=1; profile-level-id=42E01F\r\n"),
                 103, "42E01F"},
        H264Case{"BaselineWhenNoConstrainedBaseline",
                 std::string(kHead) + video("100 102",
                                            "a=rtpmap:100 H264/90000\r\na=fmtp:100 packetization-mode=1;profile-level-id=640c1f\r\n"
                                            "a=rtpmap:102 H264/90000\r\na=fmtp:102 packetization-mode=1;profile-level-id=42001f\r\n"),
                 102, "42001f"},
        H264Case{"OtherProfile_TheFirstModeOneOne",
                 std::string(kHead) + video("100 102",
                                            "a=rtpmap:100 H264/90000\r\na=fmtp:100 packetization-mode=1;profile-level-id=640c1f\r\n"
                                            "a=rtpmap:102 H264/90000\r\na=fmtp:102 packetization-mode=1;profile-level-id=4d001f\r\n"),
                 100, "640c1f"},
        H264Case{"OnlyModeZero_NoChoice",
                 std::string(kHead) + video("100", "a=rtpmap:100 H264/90000\r\na=fmtp:100 profile-level-id=42e01f\r\n"), 0, ""},
        H264Case{"OnlyTheFirstVideoSectionCounts",
                 std::string(kHead) + video("97", "a=rtpmap:97 VP8/90000\r\n") +
                     video("100", "a=rtpmap:100 H264/90000\r\na=fmtp:100 packetization-mode=1;profile-level-id=42e01f\r\n"),
                 0, ""},
        H264Case{"NoVideo", std::string(kHead) + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", 0, ""},
        H264Case{"FormatNotListedOnTheMediaLine",
                 std::string(kHead) + video("97", "a=rtpmap:100 H264/90000\r\na=fmtp:100 packetization-mode=1\r\n"), 0, ""},
        H264Case{"Garbage", "m=video\nnonsense\na=rtpmap:x\na=fmtp:\n", 0, ""}),
    [](const testing::TestParamInfo<H264Case>& info) { return std::string(info.param.name); });

// --- description JSON and candidate lines ---------------------------------------------------

TEST(DescriptionJson, WritesTypeThenSdp_Escaped_AndReadsItBack) {
    std::string json = net::descriptionJson({"answer", "v=0\r\na=x:\"y\"\r\n"});
    EXPECT_EQ(json, "{\"type\":\"answer\",\"sdp\":\"v=0\\r\\na=x:\\\"y\\\"\\r\\n\"}");
    auto back = net::parseDescriptionJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, "answer");
    EXPECT_EQ(back->sdp, "v=0\r\na=x:\"y\"\r\n");
}

TEST(DescriptionJson, TypeIsReadWithoutRegardToCase_AndBadTextsAreRefused) {
    auto offer = net::parseDescriptionJson("{\"type\":\"OFFER\",\"sdp\":\"v=0\"}");
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->type, "offer");
    for (const char* bad : {"", "[]", "{\"type\":\"offer\"}", "{\"type\":\"hello\",\"sdp\":\"v=0\"}",
                            "{\"type\":1,\"sdp\":\"v=0\"}", "{\"type\":\"offer\",\"sdp\":[]}", "{not json"}) {
        EXPECT_FALSE(net::parseDescriptionJson(bad)) << bad;
    }
}

TEST(CandidateAttribute, AcceptsALineWithOrWithoutThePrefix) {
    EXPECT_EQ(net::candidateAttribute("a=candidate:1 1 UDP 2015363327 10.77.0.2 51281 typ host\r\n"),
              "candidate:1 1 UDP 2015363327 10.77.0.2 51281 typ host");
    EXPECT_EQ(net::candidateAttribute("candidate:2 1 UDP 1 10.77.0.1 9 typ host"),
              "candidate:2 1 UDP 1 10.77.0.1 9 typ host");
    EXPECT_EQ(net::candidateAttribute("  \r\n"), "");
}

// --- ICE servers ----------------------------------------------------------------------------

TEST(IceServerSettings, FirstStun_EveryTurnWithEncodedCredentials_OauthSkipped) {
    auto settings = net::iceServerSettings(R"([
        {"urls": ["stun:stun.one.invalid:3478", "stun:stun.two.invalid:3478"]},
        {"urls": "turn:relay.invalid:3478?transport=udp", "username": "hub:1", "credential": "p@ss/w rd"},
        {"urls": ["turns:relay.invalid:5349"], "username": "u", "credential": "c", "credentialType": "password"},
        {"urls": ["turn:oauth.invalid:3478"], "username": "u", "credential": "c", "credentialType": "oauth"},
        {"urls": ["http://not.ice.invalid"]}, 7, "text"
    ])");
    EXPECT_EQ(settings.stunServer, "stun://stun.one.invalid:3478");
    EXPECT_EQ(settings.turnServers,
              (std::vector<std::string>{"turn://hub%3A1:p%40ss%2Fw%20rd@relay.invalid:3478?transport=udp",
                                        "turns://u:c@relay.invalid:5349"}));
}

TEST(IceServerSettings, TextThatIsNoArray_GivesNoServers) {
    for (const char* text : {"", "[]", "{}", "{\"urls\":[\"stun:x:1\"]}", "[{\"urls\":"}) {
        auto settings = net::iceServerSettings(text);
        EXPECT_TRUE(settings.stunServer.empty()) << text;
        EXPECT_TRUE(settings.turnServers.empty()) << text;
    }
}

// --- RTCP decides what video goes out -------------------------------------------------------

std::vector<uint8_t> rtcp(uint8_t count, uint8_t type, uint16_t words) {
    std::vector<uint8_t> bytes((words + 1u) * 4u, 0);
    bytes[0] = static_cast<uint8_t>(0x80 | count);
    bytes[1] = type;
    bytes[2] = static_cast<uint8_t>(words >> 8);
    bytes[3] = static_cast<uint8_t>(words);
    return bytes;
}

TEST(PeerRtcp, OneNackKeepsEveryFrame_SustainedNacksMakeTheVideoKeyFramesOnly) {
    net::Peer peer(nullptr, false, "", "[]");
    auto pli = rtcp(1, 206, 2);
    peer.onRtcp(pli.data(), pli.size());
    EXPECT_EQ(peer.keyFramesAsked, 1);
    auto reportThenNack = rtcp(0, 201, 1);
    auto nack = rtcp(1, 205, 3);
    reportThenNack.insert(reportThenNack.end(), nack.begin(), nack.end());
    peer.onRtcp(reportThenNack.data(), reportThenNack.size());
    auto shortNack = rtcp(1, 205, 3);
    shortNack.resize(8);
    peer.onRtcp(shortNack.data(), shortNack.size());
    EXPECT_EQ(peer.nacksReceived, 1) << "the NACK after the report counts, the cut one does not";
    EXPECT_FALSE(peer.keyFrameOnly);

    // The default limit within its window.
    for (int i = 1; i < net::LossResponseSettings{}.nackLimit; ++i) peer.onRtcp(nack.data(), nack.size());
    EXPECT_TRUE(peer.keyFrameOnly);
    peer.onRtcp(pli.data(), pli.size());
    EXPECT_TRUE(peer.keyFrameOnly);
}

}  // namespace
