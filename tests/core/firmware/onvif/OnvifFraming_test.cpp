// Framing of ONVIF requests from a connection's pieces, the bounds, and the token gate in
// front of the dispatch.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/firmware/onvif/PelOnvifServer.h"
#include "core/foundation/PelXml.h"
#include "tests/core/firmware/onvif/OnvifAnswerCheck.h"

namespace {

using Pel::PelOnvifServer;
using Pel::PelXml;

constexpr const char* kPassword = "s3cret";
constexpr const char* kNonce = "MTIzNDU2Nzg5MDEyMzQ1Ng==";
constexpr const char* kCreated = "2026-01-01T00:00:00Z";

std::string tokenHeader(const std::string& password) {
    return "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-secext-1.0.xsd\" xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-utility-1.0.xsd\"><wsse:UsernameToken><wsse:Username>admin</wsse:Username>"
           "<wsse:Password Type=\"...#PasswordDigest\">" +
           PelOnvifServer::getPasswordDigest(password, kNonce, kCreated) + "</wsse:Password><wsse:Nonce>" + kNonce +
           "</wsse:Nonce><wsu:Created>" + kCreated + "</wsu:Created></wsse:UsernameToken></wsse:Security>";
}

std::string httpRequest(const std::string& body, const std::string& lengthLine = "",
                        const std::string& requestLine = "POST /onvif/zorodozave HTTP/1.1") {
    const std::string length = lengthLine.empty() ? "Content-Length: " + std::to_string(body.size()) : lengthLine;
    return requestLine + "\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n" + length + "\r\n\r\n" + body;
}

const std::string kDeviceInformation = requestEnvelope("", "<tds:GetDeviceInformation xmlns:tds=\"urn:d\"/>");

std::string status(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Hub camera credentials admin / kPassword; the created window is off so fixed tokens pass.
class OnvifFraming : public testing::Test {
protected:
    void SetUp() override {
        strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
        m_saved = camera;
        camera.strUserName = "admin";
        camera.strPassword = kPassword;
        AccountData::getInstance()->setCameraInfo(camera);
        PelOnvifServer::Settings settings;
        settings.createdWindowSeconds = 0;
        PelOnvifServer::setSettings(settings);
        m_server.addProfile(PelOnvifServer::Profile_t{});
    }
    void TearDown() override {
        AccountData::getInstance()->setCameraInfo(m_saved);
        PelOnvifServer::setSettings({});
    }
    std::string feed(std::string& pending, const std::string& piece) {
        testing::internal::CaptureStdout();
        const std::string answer = m_server.onSocketData(pending, piece);
        m_printed = testing::internal::GetCapturedStdout();
        return answer;
    }
    PelOnvifServer m_server{8080, "uuid", "/onvif/zorodozave"};
    strTag_Camera_Info m_saved;
    std::string m_printed;
};

// ---- split pieces ----

struct SplitRow {
    std::string name;
    std::vector<std::string> pieces;  // all but the last get no answer
};
void PrintTo(const SplitRow& r, std::ostream* os) { *os << r.name; }

std::vector<std::string> cutAt(const std::string& text, std::vector<std::string> marks) {
    std::vector<std::string> pieces;
    size_t from = 0;
    for (const std::string& mark : marks) {
        const size_t at = text.find(mark, from) + mark.size() / 2;
        pieces.push_back(text.substr(from, at - from));
        from = at;
    }
    pieces.push_back(text.substr(from));
    return pieces;
}

class OnvifSplit : public OnvifFraming, public testing::WithParamInterface<SplitRow> {};

TEST_P(OnvifSplit, AnswersOnceTheLastPieceArrives) {
    std::string pending;
    const std::vector<std::string>& pieces = GetParam().pieces;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(feed(pending, pieces[i]), "") << "piece " << i;
    const std::string answer = feed(pending, pieces.back());
    EXPECT_EQ(status(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("GetDeviceInformationResponse"), std::string::npos);
    EXPECT_EQ(m_printed, "#################### cmd:>>>GetDeviceInformation<<<\n");
    EXPECT_EQ(pending, "");
}

const std::string kWhole = httpRequest(kDeviceInformation);

INSTANTIATE_TEST_SUITE_P(
    PelOnvifServer, OnvifSplit,
    testing::Values(SplitRow{"Whole", {kWhole}},
                    SplitRow{"InsideTheLengthName", cutAt(kWhole, {"Content-Length: "})},
                    SplitRow{"InsideTheBlankLine", cutAt(kWhole, {"\r\n\r\n"})},
                    SplitRow{"InsideTheBody", cutAt(kWhole, {"GetDeviceInformation"})},
                    SplitRow{"FirstPieceEndsBeforeTheLength", cutAt(kWhole, {"Host"})},
                    SplitRow{"ByteByByte", [] {
                                 std::vector<std::string> bytes;
                                 for (char c : kWhole) bytes.emplace_back(1, c);
                                 return bytes;
                             }()},
                    SplitRow{"LowerCaseWithoutBlank",
                             {httpRequest(kDeviceInformation, "content-length:" + std::to_string(kDeviceInformation.size()))}},
                    SplitRow{"UpperCaseWithBlanks",
                             {httpRequest(kDeviceInformation, "CONTENT-LENGTH: \t" + std::to_string(kDeviceInformation.size()) + "  ")}},
                    SplitRow{"BodyTextDoesNotSetTheLength",
                             {httpRequest(requestEnvelope("<!-- Content-Length: 3 -->",
                                                          "<GetDeviceInformation/>"))}},
                    SplitRow{"GetToTheRootWithASoapBody",
                             {httpRequest(kDeviceInformation, "", "GET / HTTP/1.0")}}),
    [](const testing::TestParamInfo<SplitRow>& info) { return info.param.name; });

TEST_F(OnvifFraming, TwoRequestsInOnePieceAreAnsweredInTurn) {
    std::string pending;
    const std::string time = requestEnvelope("", "<GetSystemDateAndTime/>");
    const std::string first = feed(pending, httpRequest(kDeviceInformation) + httpRequest(time));
    EXPECT_NE(first.find("GetDeviceInformationResponse"), std::string::npos);
    EXPECT_EQ(pending, httpRequest(time));
    const std::string second = feed(pending, "");
    EXPECT_NE(second.find("GetSystemDateAndTimeResponse"), std::string::npos);
    EXPECT_EQ(pending, "");
    EXPECT_EQ(feed(pending, ""), "");
}

TEST_F(OnvifFraming, InterleavedConnectionsKeepTheirOwnPendingText) {
    const std::string profiles = httpRequest(requestEnvelope(tokenHeader(kPassword), "<GetProfiles/>"));
    const std::vector<std::string> a = cutAt(kWhole, {"Content-Length", "Body"});
    const std::vector<std::string> b = cutAt(profiles, {"Host", "\r\n\r\n"});
    std::string pendingA, pendingB;
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(feed(pendingA, a[i]), "");
        EXPECT_EQ(feed(pendingB, b[i]), "");
    }
    const std::string answerB = feed(pendingB, b[2]);
    const std::string answerA = feed(pendingA, a[2]);
    EXPECT_NE(answerA.find("GetDeviceInformationResponse"), std::string::npos);
    EXPECT_NE(answerB.find("GetProfilesResponse"), std::string::npos);
    EXPECT_EQ(answerA.find("GetProfilesResponse"), std::string::npos);
}

TEST_F(OnvifFraming, AnIncompleteBodyPrintsHowMuchHasArrived) {
    std::string pending;
    const std::string whole = httpRequest(kDeviceInformation);
    EXPECT_EQ(feed(pending, whole.substr(0, whole.size() - 10)), "");
    EXPECT_EQ(m_printed, "RecvLength:" + std::to_string(kDeviceInformation.size() - 10) + "/" +
                             std::to_string(kDeviceInformation.size()) + "\n");
    EXPECT_EQ(pending, whole.substr(0, whole.size() - 10));
}

// ---- bounds ----

struct BoundRow {
    std::string name;
    std::string data;
    std::string status;
    bool senderFault;
    std::size_t cap = 0;  // 0: the default
};
void PrintTo(const BoundRow& r, std::ostream* os) { *os << r.name; }

class OnvifBounds : public OnvifFraming, public testing::WithParamInterface<BoundRow> {};

TEST_P(OnvifBounds, RefusesAtOnceAndDropsThePendingText) {
    if (GetParam().cap) {
        PelOnvifServer::Settings settings = PelOnvifServer::settings();
        settings.maxRequestBytes = GetParam().cap;
        PelOnvifServer::setSettings(settings);
    }
    std::string pending;
    const std::string answer = feed(pending, GetParam().data);
    EXPECT_EQ(status(answer), GetParam().status);
    EXPECT_EQ(pending, "");
    const SplitAnswer parts = splitAnswer(answer);
    EXPECT_EQ(headValue(parts.head, "Content-Length"), std::to_string(parts.body.size()));
    if (!GetParam().senderFault) {
        EXPECT_EQ(parts.body, "");
        return;
    }
    EXPECT_TRUE(xmllintAccepts(parts.body));
    std::unique_ptr<TiXmlDocument> fault = parseBody(parts.body);
    ASSERT_TRUE(fault);
    TiXmlElement* code = PelXml::getChildElement(fault.get(), "Envelope", "Body", "Fault", "Code");
    EXPECT_EQ(PelXml::getNodeText(PelXml::getChildElement(code, "Value")), "SOAP-ENV:Sender");
    EXPECT_EQ(PelXml::getChildElement(code, "Subcode"), nullptr);
    EXPECT_NE(PelXml::getNodeText(PelXml::getChildElement(fault.get(), "Envelope", "Body", "Fault", "Reason", "Text")), "");
}

std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    PelOnvifServer, OnvifBounds,
    testing::Values(
        BoundRow{"ClaimedLengthOverTheCap", httpRequest("", "Content-Length: 70000"), "HTTP/1.1 413 Payload Too Large", false},
        BoundRow{"BodyOverTheCap", httpRequest(requestEnvelope("", std::string(66000, ' ') + "<GetProfiles/>")),
                 "HTTP/1.1 413 Payload Too Large", false},
        BoundRow{"HeadWithoutEndOverTheCap", "POST / HTTP/1.1\r\nX: " + std::string(70000, 'x'),
                 "HTTP/1.1 413 Payload Too Large", false},
        BoundRow{"NegativeLength", httpRequest("", "Content-Length: -5"), "HTTP/1.1 400 Bad Request", false},
        BoundRow{"LengthNotANumber", httpRequest("", "Content-Length: 12abc"), "HTTP/1.1 400 Bad Request", false},
        BoundRow{"LengthZero", httpRequest("", "Content-Length: 0"), "HTTP/1.1 400 Bad Request", true},
        BoundRow{"NoLengthField", "POST / HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        BoundRow{"BodyNotXml", httpRequest("this is not xml <"), "HTTP/1.1 400 Bad Request", true},
        BoundRow{"TenThousandNestedElements", httpRequest(nested(10000)), "HTTP/1.1 400 Bad Request", true,
                 1 << 17}),
    [](const testing::TestParamInfo<BoundRow>& info) { return info.param.name; });

// ---- the token gate ----

enum class Token { None, Bad, Good };

struct GateRow {
    std::string name;
    std::string operation;  // the Body's element
    Token token;
    std::string status;
    std::string marker;  // a text of the answer
};
void PrintTo(const GateRow& r, std::ostream* os) { *os << r.name; }

class OnvifGate : public OnvifFraming, public testing::WithParamInterface<GateRow> {};

TEST_P(OnvifGate, AsksForATokenWhereTheOperationNeedsOne) {
    const GateRow& row = GetParam();
    const std::string header = row.token == Token::None ? "" : tokenHeader(row.token == Token::Good ? kPassword : "wrong");
    std::string pending;
    const std::string answer = feed(pending, httpRequest(requestEnvelope(header, row.operation)));
    EXPECT_EQ(status(answer), row.status);
    EXPECT_NE(answer.find(row.marker), std::string::npos) << answer;
}

INSTANTIATE_TEST_SUITE_P(
    PelOnvifServer, OnvifGate,
    testing::Values(
        GateRow{"DeviceInformationOpen", "<GetDeviceInformation/>", Token::None, "HTTP/1.1 200 OK", "GetDeviceInformationResponse"},
        GateRow{"CapabilitiesOpen", "<GetCapabilities/>", Token::None, "HTTP/1.1 200 OK", "GetCapabilitiesResponse"},
        GateRow{"DateAndTimeOpen", "<x:GetSystemDateAndTime xmlns:x=\"urn:x\"/>", Token::None, "HTTP/1.1 200 OK",
                "GetSystemDateAndTimeResponse"},
        GateRow{"ProfilesWithoutToken", "<GetProfiles/>", Token::None, "HTTP/1.1 400 Bad Request", "ter:NotAuthorized"},
        GateRow{"ProfilesWithBadToken", "<GetProfiles/>", Token::Bad, "HTTP/1.1 400 Bad Request", "ter:NotAuthorized"},
        GateRow{"ProfilesWithGoodToken", "<GetProfiles/>", Token::Good, "HTTP/1.1 200 OK", "GetProfilesResponse"},
        GateRow{"ServicesWithGoodToken", "<GetServices/>", Token::Good, "HTTP/1.1 200 OK", "GetServicesResponse"},
        GateRow{"StreamUriWithGoodToken", "<GetStreamUri><ProfileToken>Profile_token1</ProfileToken></GetStreamUri>",
                Token::Good, "HTTP/1.1 200 OK", "rtsp://"},
        GateRow{"UnknownWithBadToken", "<Reboot/>", Token::Bad, "HTTP/1.1 400 Bad Request", "ter:NotAuthorized"},
        GateRow{"UnknownWithGoodToken", "<Reboot/>", Token::Good, "HTTP/1.1 400 Bad Request", "ter:InvalidArgVal"},
        GateRow{"EmptyBodyWithGoodToken", "", Token::Good, "HTTP/1.1 400 Bad Request", "ter:InvalidArgVal"},
        GateRow{"LowerCaseNeedsAToken", "<getcapabilities/>", Token::None, "HTTP/1.1 400 Bad Request", "ter:NotAuthorized"},
        GateRow{"LowerCaseIsUnknown", "<getcapabilities/>", Token::Good, "HTTP/1.1 400 Bad Request", "ter:InvalidArgVal"}),
    [](const testing::TestParamInfo<GateRow>& info) { return info.param.name; });

TEST_F(OnvifFraming, DispatchComparesNamesExactly) {
    std::unique_ptr<TiXmlDocument> request = parseBody(requestEnvelope("", "<GetProfile/>"));
    EXPECT_NE(m_server.getResFromCMD(request.get(), "GetVideoSources").find("GetVideoSourcesResponse"), std::string::npos);
    EXPECT_NE(m_server.getResFromCMD(request.get(), "GetVideoSourceConfiguration").find("GetVideoSourceConfigurationResponse"),
              std::string::npos);
    EXPECT_NE(m_server.getResFromCMD(request.get(), "GetProfile ").find("ter:InvalidArgVal"), std::string::npos);
    EXPECT_NE(m_server.getResFromCMD(request.get(), "").find("ter:InvalidArgVal"), std::string::npos);
}

}  // namespace
