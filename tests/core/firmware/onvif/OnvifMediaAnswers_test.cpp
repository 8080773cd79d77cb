#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/firmware/onvif/OnvifAnswer.h"
#include "core/firmware/onvif/PelOnvifServer.h"
#include "core/foundation/PelXml.h"
#include "net/discovery/CameraData.h"
#include "net/discovery/CameraStreamQuery.h"
#include "tests/core/firmware/onvif/OnvifAnswerCheck.h"
#include "core/foundation/PelFile.h"
#include "tests/support/OwnNetns.h"

namespace {

using Pel::PelOnvifServer;
using Pel::PelXml;

const std::string kSpaces = "http://www.onvif.org/ver10/tptz/";

// The instance's one default profile and the hub video size of initGMSystem.
class OnvifMedia : public testing::Test {
protected:
    void SetUp() override { setSize(1920, 1080); }
    void TearDown() override { setSize(1920, 1080); }
    static void setSize(uint16_t width, uint16_t height) {
        AccountData::getInstance()->setVideoWidth(width);
        AccountData::getInstance()->setVideoHeight(height);
    }
    // The parsed body of a 200 answer, checked for its head, declaration and by xmllint.
    std::unique_ptr<TiXmlDocument> answer(const std::string& text) {
        const SplitAnswer split = splitAnswer(text);
        EXPECT_EQ(split.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        EXPECT_EQ(headValue(split.head, "Content-Length"), std::to_string(split.body.size()));
        EXPECT_EQ(split.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><SOAP-ENV:Envelope ", 0), 0u);
        EXPECT_TRUE(xmllintAccepts(split.body));
        EXPECT_EQ(split.body.find("sample"), std::string::npos);
        std::unique_ptr<TiXmlDocument> document = parseBody(split.body);
        EXPECT_TRUE(document);
        return document;
    }
    static std::vector<std::string> childNames(const TiXmlElement* element) {
        std::vector<std::string> names;
        for (const TiXmlElement* e = element ? element->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
            names.push_back(e->Value());
        return names;
    }
    static std::vector<std::string> attributes(const TiXmlElement* element) {
        std::vector<std::string> out;
        for (const TiXmlAttribute* a = element ? element->FirstAttribute() : nullptr; a; a = a->Next())
            out.push_back(std::string(a->Name()) + "=" + a->Value());
        return out;
    }
    static std::string text(TiXmlElement* element, std::initializer_list<const char*> path) {
        for (const char* step : path) element = PelXml::getChildElement(element, step);
        return PelXml::getNodeText(element);
    }
    PelOnvifServer* m_server = PelOnvifServer::getInstance();
};

TEST_F(OnvifMedia, GetProfilesHoldsTheOneProfileWithItsValues) {
    std::unique_ptr<TiXmlDocument> document = answer(m_server->getResGetProfiles(nullptr));
    TiXmlElement* response = PelXml::getChildElement(document.get(), "Envelope", "Body", "GetProfilesResponse");
    ASSERT_EQ(childNames(response), std::vector<std::string>{"trt:Profiles"});
    TiXmlElement* profile = response->FirstChildElement();
    EXPECT_EQ(attributes(profile), (std::vector<std::string>{"fixed=true", "token=Profile_token1"}));
    EXPECT_EQ(childNames(profile),
              (std::vector<std::string>{"tt:Name", "tt:VideoSourceConfiguration", "tt:AudioSourceConfiguration",
                                        "tt:PTZConfiguration", "tt:MetadataConfiguration",
                                        "tt:VideoEncoderConfiguration", "tt:AudioEncoderConfiguration"}));
    EXPECT_EQ(text(profile, {"Name"}), "Profile1");
    EXPECT_EQ(attributes(PelXml::getChildElement(profile, "VideoSourceConfiguration", "Bounds")),
              (std::vector<std::string>{"y=1", "x=1", "width=1920", "height=1080"}));
    EXPECT_EQ(text(profile, {"VideoSourceConfiguration", "SourceToken"}), "VideoSource_token1");
    EXPECT_EQ(text(profile, {"AudioSourceConfiguration", "SourceToken"}), "AudioSource_token1");
    TiXmlElement* video = PelXml::getChildElement(profile, "VideoEncoderConfiguration");
    EXPECT_EQ(attributes(video), std::vector<std::string>{"token=H264Video_cfg_token1"});
    EXPECT_EQ(text(video, {"Name"}), "H264Video_cfg1");
    EXPECT_EQ(text(video, {"Encoding"}), "H264");
    EXPECT_EQ(text(video, {"Resolution", "Width"}), "1920");
    EXPECT_EQ(text(video, {"Resolution", "Height"}), "1080");
    EXPECT_EQ(text(video, {"RateControl", "EncodingInterval"}), "50");
    EXPECT_EQ(text(video, {"H264", "GovLength"}), "0");
    EXPECT_EQ(text(video, {"SessionTimeout"}), "PT0H10M0S");
    TiXmlElement* audio = PelXml::getChildElement(profile, "AudioEncoderConfiguration");
    EXPECT_EQ(attributes(audio), std::vector<std::string>{"token=AACAudio_cfg_token1"});
    EXPECT_EQ(text(audio, {"Name"}), "AACAudio_cfg");
    EXPECT_EQ(text(audio, {"Encoding"}), "AAC");
    EXPECT_EQ(text(audio, {"SampleRate"}), "8000");
    EXPECT_EQ(text(audio, {"Bitrate"}), "16");
    TiXmlElement* ptz = PelXml::getChildElement(profile, "PTZConfiguration");
    EXPECT_EQ(attributes(ptz), std::vector<std::string>{"token=PTZConf1"});
    EXPECT_EQ(text(ptz, {"NodeToken"}), "PTZ1");
    EXPECT_EQ(text(ptz, {"DefaultAbsolutePantTiltPositionSpace"}), kSpaces + "PanTiltSpaces/PositionGenericSpace");
    EXPECT_EQ(attributes(PelXml::getChildElement(ptz, "DefaultPTZSpeed", "PanTilt")),
              (std::vector<std::string>{"space=" + kSpaces + "PanTiltSpaces/GenericSpeedSpace", "y=50", "x=50"}));
    EXPECT_EQ(text(ptz, {"ZoomLimits", "Range", "XRange", "Min"}), "-1");
    TiXmlElement* metadata = PelXml::getChildElement(profile, "MetadataConfiguration");
    EXPECT_EQ(text(metadata, {"PTZStatus", "Status"}), "true");
    EXPECT_EQ(text(metadata, {"SessionTimeout"}), "PT0H1M0S");
}

TEST_F(OnvifMedia, AChangedHubSizeShowsInTheNextAnswer) {
    setSize(1280, 720);
    std::unique_ptr<TiXmlDocument> document = answer(m_server->getResGetProfiles(nullptr));
    TiXmlElement* profile =
        PelXml::getChildElement(document.get(), "Envelope", "Body", "GetProfilesResponse", "Profiles");
    EXPECT_EQ(attributes(PelXml::getChildElement(profile, "VideoSourceConfiguration", "Bounds")),
              (std::vector<std::string>{"y=1", "x=1", "width=1280", "height=720"}));
    EXPECT_EQ(text(profile, {"VideoEncoderConfiguration", "Resolution", "Width"}), "1280");
    EXPECT_EQ(text(profile, {"VideoEncoderConfiguration", "Resolution", "Height"}), "720");
}

TEST_F(OnvifMedia, BuildersRenameAndAppendToTheirParent) {
    TiXmlElement parent("parent");
    PelOnvifServer::addVideoEncoderConfiguration(&parent, "");
    PelOnvifServer::addAudioEncoderConfiguration(&parent, "trt:Configurations");
    PelOnvifServer::addProfile(&parent, PelOnvifServer::Profile_t{"Other_token", "Other", {}, {}}, "trt:Profile");
    EXPECT_EQ(childNames(&parent), (std::vector<std::string>{"tt:VideoEncoderConfiguration", "trt:Configurations",
                                                             "trt:Profile"}));
    TiXmlElement* profile = PelXml::getChildElement(&parent, "Profile");
    EXPECT_EQ(attributes(profile), (std::vector<std::string>{"fixed=true", "token=Other_token"}));
    EXPECT_EQ(text(profile, {"Name"}), "Other");
}

TEST_F(OnvifMedia, TheProjectsOwnClientReadsTheProfile) {
    std::unique_ptr<TiXmlDocument> document = answer(m_server->getResGetProfiles(nullptr));
    TiXmlElement* profile =
        PelXml::getChildElement(document.get(), "Envelope", "Body", "GetProfilesResponse", "Profiles");
    ASSERT_TRUE(profile);
    net::onvif::CameraStream stream;
    EXPECT_EQ(net::onvif::CameraStreamQuery::readProfile(*profile, stream), 0);
    EXPECT_EQ(stream.Token, "Profile_token1");
    EXPECT_EQ(stream.Name, "Profile1");
    EXPECT_EQ(stream.VideoEncoding, "H264");
    EXPECT_EQ(stream.AudioEncoding, "AAC");
    EXPECT_EQ(stream.Width, 1920);
    EXPECT_EQ(stream.Height, 1080);
}

struct ProfileRow {
    std::string name;
    std::string body;  // inside the request's Body
    bool found;
};
void PrintTo(const ProfileRow& row, std::ostream* os) { *os << row.name; }

class OnvifGetProfile : public OnvifMedia, public testing::WithParamInterface<ProfileRow> {};

TEST_P(OnvifGetProfile, AnswersTheNamedProfileOrInvalidArgVal) {
    std::unique_ptr<TiXmlDocument> request = parseBody(requestEnvelope("", GetParam().body));
    ASSERT_TRUE(request);
    const std::string result = m_server->getResGetProfile(request.get());
    if (!GetParam().found) {
        EXPECT_EQ(splitAnswer(result).body, splitAnswer(m_server->getResInvalidArgVal(nullptr)).body);
        EXPECT_EQ(result.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
        return;
    }
    std::unique_ptr<TiXmlDocument> document = answer(result);
    TiXmlElement* response = PelXml::getChildElement(document.get(), "Envelope", "Body", "GetProfileResponse");
    ASSERT_EQ(childNames(response), std::vector<std::string>{"trt:Profile"});
    EXPECT_EQ(attributes(response->FirstChildElement()), (std::vector<std::string>{"fixed=true", "token=Profile_token1"}));
    EXPECT_EQ(childNames(response->FirstChildElement()).back(), "tt:AudioEncoderConfiguration");
}

INSTANTIATE_TEST_SUITE_P(
    PelOnvifServer, OnvifGetProfile,
    testing::Values(
        ProfileRow{"DefaultToken", "<trt:GetProfile><trt:ProfileToken>Profile_token1</trt:ProfileToken></trt:GetProfile>",
                   true},
        ProfileRow{"BlanksAroundTheToken",
                   "<trt:GetProfile><trt:ProfileToken>  Profile_token1 </trt:ProfileToken></trt:GetProfile>", true},
        ProfileRow{"LowerCase", "<trt:GetProfile><trt:ProfileToken>profile_token1</trt:ProfileToken></trt:GetProfile>",
                   false},
        ProfileRow{"EmptyToken", "<trt:GetProfile><trt:ProfileToken></trt:ProfileToken></trt:GetProfile>", false},
        ProfileRow{"NoProfileTokenElement", "<trt:GetProfile></trt:GetProfile>", false}),
    [](const auto& info) { return info.param.name; });

// ---- video sources and encoder configurations ----

TEST_F(OnvifMedia, VideoSourcesHoldOneEntryOfTheHubSize) {
    const SplitAnswer split = splitAnswer(m_server->getResGetVideoSources(nullptr));
    EXPECT_EQ(split.body.rfind("<SOAP-ENV:Envelope ", 0), 0u);
    EXPECT_TRUE(xmllintAccepts(split.body));
    EXPECT_EQ(headValue(split.head, "Content-Length"), std::to_string(split.body.size()));
    for (const char* sample : {"sample", ">640<", ">360<", ">320<", ">180<", ">720<"})
        EXPECT_EQ(split.body.find(sample), std::string::npos) << sample;
    std::unique_ptr<TiXmlDocument> document = parseBody(split.body);
    EXPECT_TRUE(childNames(PelXml::getChildElement(document.get(), "Envelope", "Header")).empty());
    TiXmlElement* response = PelXml::getChildElement(document.get(), "Envelope", "Body", "GetVideoSourcesResponse");
    ASSERT_EQ(childNames(response), std::vector<std::string>{"trt:VideoSources"});
    TiXmlElement* source = response->FirstChildElement();
    EXPECT_EQ(attributes(source), std::vector<std::string>{"token=VideoSource_token1"});
    EXPECT_EQ(text(source, {"Framerate"}), "25");
    EXPECT_EQ(text(source, {"Resolution", "Width"}), "1920");
    EXPECT_EQ(text(source, {"Resolution", "Height"}), "1080");
}

TEST_F(OnvifMedia, VideoEncoderConfigurationsHoldOneEntry) {
    std::unique_ptr<TiXmlDocument> document = answer(m_server->getResGetVideoEncoderConfigurations(nullptr));
    TiXmlElement* response =
        PelXml::getChildElement(document.get(), "Envelope", "Body", "GetVideoEncoderConfigurationsResponse");
    ASSERT_EQ(childNames(response), std::vector<std::string>{"trt:Configurations"});
    TiXmlElement* entry = response->FirstChildElement();
    EXPECT_EQ(attributes(entry), std::vector<std::string>{"token=H264Video_cfg_token1"});
    EXPECT_EQ(text(entry, {"RateControl", "EncodingInterval"}), "50");
    EXPECT_EQ(text(entry, {"H264", "GovLength"}), "0");
    EXPECT_EQ(text(entry, {"SessionTimeout"}), "PT0H10M0S");
    EXPECT_EQ(text(entry, {"Resolution", "Width"}), "1920");
}

TEST_F(OnvifMedia, VideoSourceConfigurationIsEmptyWhateverTheToken) {
    for (const char* token : {"VideoSource_cfg_token1", "anything", ""}) {
        std::unique_ptr<TiXmlDocument> request = parseBody(requestEnvelope(
            "", std::string("<trt:GetVideoSourceConfiguration><trt:ConfigurationToken>") + token +
                    "</trt:ConfigurationToken></trt:GetVideoSourceConfiguration>"));
        const std::string body = splitAnswer(m_server->getResGetVideoSourceConfiguration(request.get())).body;
        EXPECT_EQ(body, Pel::OnvifAnswer::envelopeStartTag() +
                            "<SOAP-ENV:Header /><SOAP-ENV:Body><trt:GetVideoSourceConfigurationResponse>"
                            "<trt:Configuration /></trt:GetVideoSourceConfigurationResponse></SOAP-ENV:Body>"
                            "</SOAP-ENV:Envelope>");
        EXPECT_TRUE(xmllintAccepts(body));
    }
}

// ---- stream and snapshot addresses ----

std::string uriOf(const std::string& answerText, const char* response) {
    std::unique_ptr<TiXmlDocument> document = parseBody(splitAnswer(answerText).body);
    return PelXml::getNodeText(PelXml::getChildElement(document.get(), "Envelope", "Body", response, "MediaUri", "Uri"));
}

std::unique_ptr<TiXmlDocument> uriRequest(const std::string& operation, const std::string& token,
                                          const std::string& extra = "") {
    return parseBody(requestEnvelope("", "<trt:" + operation + ">" + extra + "<trt:ProfileToken>" + token +
                                             "</trt:ProfileToken></trt:" + operation + ">"));
}

class OnvifMediaAddress : public OnvifMedia {
protected:
    void SetUp() override {
        OnvifMedia::SetUp();
        strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
        m_saved = camera;
        camera.strUserName = "ad:m";
        camera.strPassword = "p@ss/w";
        AccountData::getInstance()->setCameraInfo(camera);
    }
    void TearDown() override {
        AccountData::getInstance()->setCameraInfo(m_saved);
        PelOnvifServer::setSettings({});
        OnvifMedia::TearDown();
    }
    static void useInterface(const std::string& wired, bool userPart) {
        PelOnvifServer::Settings settings;
        settings.wiredInterface = wired;
        settings.wirelessInterface = "vqnone1";
        settings.addressUserPart = userPart;
        PelOnvifServer::setSettings(settings);
    }
    strTag_Camera_Info m_saved;
};

TEST_F(OnvifMediaAddress, OnTheLocalAddressWithoutAndWithTheUserPart) {
    if (!insideOwnNetns()) return;
    ASSERT_EQ(Pel::runProgram({"sh", "-c",
                               "ip link add vqwired0 type veth peer name vqpeer0 && "
                               "ip addr add 192.0.2.10/24 dev vqwired0 && ip link set vqwired0 up && "
                               "ip link set vqpeer0 up && " + shellWaitLinksUp({"vqwired0"}) + " && echo ok"}),
              "ok\n");
    useInterface("vqwired0", false);
    const std::string stream = m_server->getResGetStreamUri(uriRequest("GetStreamUri", "Profile_token1").get());
    const std::string snapshot = m_server->getResGetSnapshotUri(uriRequest("GetSnapshotUri", "Profile_token1").get());
    EXPECT_EQ(uriOf(stream, "GetStreamUriResponse"), "rtsp://192.0.2.10:554/live");
    EXPECT_EQ(uriOf(snapshot, "GetSnapshotUriResponse"), "http://192.0.2.10:18080/onvif/snapshot.jpeg");
    for (const std::string* text : {&stream, &snapshot}) {
        answer(*text);
        EXPECT_NE(text->find("<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
                             "</tt:InvalidAfterReboot><tt:Timeout>PT0H50M0S</tt:Timeout>"),
                  std::string::npos);
    }
    // The project's own client reads both addresses back.
    const auto readStream = net::onvif::CameraStreamQuery::readUri(splitAnswer(stream).body, "GetStreamUriResponse", 554);
    EXPECT_EQ(readStream.scheme, "rtsp");
    EXPECT_EQ(readStream.port, 554);
    EXPECT_EQ(readStream.path, "/live");
    const auto readSnapshot =
        net::onvif::CameraStreamQuery::readUri(splitAnswer(snapshot).body, "GetSnapshotUriResponse", 80);
    EXPECT_EQ(readSnapshot.scheme, "http");
    EXPECT_EQ(readSnapshot.port, 18080);
    EXPECT_EQ(readSnapshot.path, "/onvif/snapshot.jpeg");
    // Multicast or HTTP transport in the request changes nothing.
    EXPECT_EQ(uriOf(m_server->getResGetStreamUri(
                        uriRequest("GetStreamUri", "Profile_token1",
                                   "<trt:StreamSetup><tt:Stream>RTP-Multicast</tt:Stream><tt:Transport><tt:Protocol>HTTP"
                                   "</tt:Protocol></tt:Transport></trt:StreamSetup>")
                            .get()),
                    "GetStreamUriResponse"),
              "rtsp://192.0.2.10:554/live");
    // A record holding its own host still gets the local address.
    PelOnvifServer::Uri_t own{"rtsp", "203.0.113.9", 554, "/live"};
    EXPECT_EQ(PelOnvifServer::mediaAddress(own), "rtsp://192.0.2.10:554/live");
    // The user part, when set, percent-encoded.
    useInterface("vqwired0", true);
    EXPECT_EQ(uriOf(m_server->getResGetStreamUri(uriRequest("GetStreamUri", "Profile_token1").get()),
                    "GetStreamUriResponse"),
              "rtsp://ad%3Am:p%40ss%2Fw@192.0.2.10:554/live");
    EXPECT_EQ(uriOf(m_server->getResGetSnapshotUri(uriRequest("GetSnapshotUri", "Profile_token1").get()),
                    "GetSnapshotUriResponse"),
              "http://ad%3Am:p%40ss%2Fw@192.0.2.10:18080/onvif/snapshot.jpeg");
}

TEST_F(OnvifMediaAddress, WithoutALocalAddressTheHostIsLeftEmpty) {
    useInterface("vqnone0", false);
    EXPECT_EQ(PelOnvifServer::mediaAddress(PelOnvifServer::Profile_t{}.streamUri), "rtsp://:554/live");
    useInterface("vqnone0", true);
    EXPECT_EQ(PelOnvifServer::mediaAddress(PelOnvifServer::Profile_t{}.snapshotUri),
              "http://ad%3Am:p%40ss%2Fw@:18080/onvif/snapshot.jpeg");
    // Credentials that cannot be written safely are left out.
    strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
    camera.strPassword = "bad\nline";
    AccountData::getInstance()->setCameraInfo(camera);
    EXPECT_EQ(PelOnvifServer::mediaAddress(PelOnvifServer::Profile_t{}.streamUri), "rtsp://:554/live");
}

struct UriTokenRow {
    std::string name;
    std::string token;
};
void PrintTo(const UriTokenRow& row, std::ostream* os) { *os << row.name; }

class OnvifMediaAddressToken : public OnvifMediaAddress, public testing::WithParamInterface<UriTokenRow> {};

TEST_P(OnvifMediaAddressToken, BadTokenGetsInvalidArgVal) {
    const std::string invalid = splitAnswer(m_server->getResInvalidArgVal(nullptr)).body;
    for (const char* operation : {"GetStreamUri", "GetSnapshotUri"}) {
        std::unique_ptr<TiXmlDocument> request = uriRequest(operation, GetParam().token);
        const std::string result = std::string(operation) == "GetStreamUri" ? m_server->getResGetStreamUri(request.get())
                                                                            : m_server->getResGetSnapshotUri(request.get());
        EXPECT_EQ(result.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << operation;
        EXPECT_EQ(splitAnswer(result).body, invalid) << operation;
    }
}

INSTANTIATE_TEST_SUITE_P(PelOnvifServer, OnvifMediaAddressToken,
                         testing::Values(UriTokenRow{"LowerCase", "profile_token1"}, UriTokenRow{"Empty", ""},
                                         UriTokenRow{"Unknown", "Profile_token9"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
