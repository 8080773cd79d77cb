#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/ServiceCenter.h"
#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "tests/app/shell/ServiceCenterFixture.h"
#include "tests/support/TestCloudServer.h"

namespace {

MYJson::Value stream(int width, int height, int port = 554, const std::string& path = "") {
    MYJson::Value s(MYJson::objectValue);
    s["Width"] = width;
    s["Height"] = height;
    s["VideoProtocol"] = "rtsp";
    s["VideoPort"] = port;
    s["VideoPath"] = path.empty() ? "/stream" + std::to_string(height) : path;
    s["SnapshotPort"] = port + 1000;
    s["SnapshotPath"] = "/snap" + std::to_string(height);
    return s;
}

MYJson::Value cameraWith(const std::vector<int>& heights) {
    MYJson::Value payload(MYJson::objectValue);
    payload["name"] = "Yard";
    payload["ip"] = "192.168.1.40";
    payload["port"] = "8080";
    MYJson::Value streams(MYJson::arrayValue);
    int n = 0;
    for (int height : heights) streams.append(stream(height - 1, height, 554 + n++));
    payload["media"]["streams"] = streams;
    return payload;
}

class AddOnvifCameraTest : public ServiceCenterTest {
protected:
    // Adds the camera; the record of the FRAME_CMD_CAMERA_ADD frame and its parameters.
    bool add(const MYJson::Value& payload) {
        sent.clear();
        center.ready();
        center.onMessage(message("ONVIF_ADD_CAMERA", payload));
        for (const SentFrame& f : sent) {
            if (f.cmd != FRAME_CMD_CAMERA_ADD) continue;
            record = f.json();
            EXPECT_TRUE(record["parameters"].isString()) << "the parameters travel as a JSON text";
            parameters = jsonFromString(record["parameters"].asString());
            return true;
        }
        return false;
    }
    MYJson::Value record, parameters;
};

struct ChoiceCase {
    const char* name;
    std::vector<int> heights;
    int chosenIndex;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class StreamChoice : public AddOnvifCameraTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(StreamChoice, TakesTheStreamTheRuleNames) {
    const ChoiceCase& c = GetParam();
    ASSERT_TRUE(add(cameraWith(c.heights)));
    const int height = c.heights[c.chosenIndex];
    const int port = 554 + c.chosenIndex;
    EXPECT_EQ(parameters["video_height"].asInt(), height);
    EXPECT_EQ(parameters["video_width"].asInt(), height - 1);
    EXPECT_EQ(record["rtsp_port"].asInt(), port) << "the chosen stream's port, by its place in the list";
    EXPECT_EQ(parameters["cameraPort"].asInt(), port);
    EXPECT_EQ(parameters["snapshot_port"].asInt(), port + 1000);
    EXPECT_EQ(parameters["video_url"].asString(), "/stream" + std::to_string(height));
    EXPECT_EQ(parameters["videoAddress"].asString(), "/stream" + std::to_string(height));
    EXPECT_EQ(parameters["snapshot_url"].asString(), "/snap" + std::to_string(height));
    const MYJson::Value& streams = parameters["streams"];
    ASSERT_EQ(streams.size(), c.heights.size()) << "every stream is listed, in order";
    for (MYJson::ArrayIndex i = 0; i < streams.size(); ++i) {
        EXPECT_EQ(streams[i]["height"].asInt(), c.heights[i]);
        EXPECT_EQ(streams[i]["width"].asInt(), c.heights[i] - 1);
        EXPECT_EQ(streams[i].getMemberNames(),
                  (std::vector<std::string>{"height", "snapshotPath", "videoPath", "width"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StreamChoice,
                         ::testing::Values(ChoiceCase{"First720Wins", {1080, 720, 480}, 1},
                                           ChoiceCase{"Else1080", {480, 1080, 360}, 1},
                                           ChoiceCase{"TheLast1080", {1080, 480, 1080}, 2},
                                           ChoiceCase{"ElseTheFirstLowest", {480, 360, 360}, 1},
                                           ChoiceCase{"ASingleStream", {1944}, 0},
                                           ChoiceCase{"ASingleStreamAsHighAsTheStart", {2147483647}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ModeCase {
    const char* name;
    std::vector<const char*> switchedOn;
    int notification, alarmMode, sensorType;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class Modes : public AddOnvifCameraTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Modes, TheLastTrueSwitchWins) {
    MYJson::Value payload = cameraWith({720});
    for (const char* key : GetParam().switchedOn) payload[key] = true;
    ASSERT_TRUE(add(payload));
    EXPECT_EQ(parameters["notification"].asInt(), GetParam().notification);
    EXPECT_EQ(parameters["alarm_mode"].asInt(), GetParam().alarmMode);
    EXPECT_EQ(parameters["sensor_type"].asInt(), GetParam().sensorType);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Modes,
    ::testing::Values(ModeCase{"NoneTrue", {}, 3, 3, 0},
                      ModeCase{"PushMotionAndSound", {"PUSH_MOTION", "PUSH_SOUND"}, 2, 3, 0},
                      ModeCase{"PushNone", {"PUSH_NONE"}, 0, 3, 0},
                      ModeCase{"AlarmMotion", {"ALARM_MOTION"}, 3, 1, 0},
                      ModeCase{"AlarmNoneAndMotionSound", {"ALARM_NONE", "ALARM_MOTION_SOUND"}, 3, 3, 0},
                      ModeCase{"Indoor", {"INDOOR"}, 3, 3, 1},
                      ModeCase{"OutdoorAndIndoor", {"OUTDOOR", "INDOOR"}, 3, 3, 1},
                      ModeCase{"Outdoor", {"OUTDOOR"}, 3, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AddOnvifCameraTest, TheRecordCarriesThePagesFieldsAndTheFixedOnes) {
    MYJson::Value payload = cameraWith({720});
    payload["mac"] = "aa:bb:cc:dd:ee:ff";
    payload["username"] = "admin";
    payload["password"] = "secret";
    payload["uuid"] = "urn:uuid:1";
    payload["brand"] = "Acme";
    payload["model"] = "C1";
    payload["identity"] = "auto";
    payload["event"] = "image";
    payload["AI_PERSON"] = true;
    payload["AI_BARK"] = 1;
    payload["AI_CRY"] = "true";  // a text is no switch
    ASSERT_TRUE(add(payload));
    EXPECT_EQ(record["name"].asString(), "Yard");
    EXPECT_EQ(record["mac_address"].asString(), "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(record["type"].asInt(), 2);
    EXPECT_EQ(record["ip_address"].asString(), "192.168.1.40");
    EXPECT_EQ(record["hub_id"].asInt(), 0) << "an unlinked hub sends its record's zeros";
    EXPECT_EQ(parameters["cameraIP"].asString(), "192.168.1.40");
    EXPECT_EQ(parameters["hardware"].asString(), "C1");
    EXPECT_EQ(parameters["event"].asString(), "image");
    EXPECT_TRUE(parameters["ai_motion_Person"].asBool());
    EXPECT_TRUE(parameters["ai_sound_bark"].asBool());
    EXPECT_FALSE(parameters["ai_sound_cry"].asBool());
    EXPECT_FALSE(parameters["ai_motion_Animal"].asBool());
    EXPECT_EQ(parameters["video_protocol"].asString(), "rtsp");
    for (const char* key : {"sound_detect", "motion_detect", "is_live", "has_audio", "video_save_local"})
        EXPECT_EQ(parameters[key].asInt(), 1) << key;
    for (const char* key : {"is_hls", "is_rtsp", "ai_preview", "ai_motionDetect"}) EXPECT_TRUE(parameters[key].asBool());
}

TEST_F(AddOnvifCameraTest, PrivateIpOnlyWhenTheCameraHasOne) {
    MYJson::Value payload = cameraWith({720});
    payload["hasPrivateIp"] = 0;
    payload["privateIp"] = "10.0.0.5";
    ASSERT_TRUE(add(payload));
    EXPECT_EQ(parameters["hasPrivateIp"].asInt(), 0);
    EXPECT_FALSE(parameters.isMember("privateIp"));

    payload["hasPrivateIp"] = 1;
    ASSERT_TRUE(add(payload));
    EXPECT_EQ(parameters["privateIp"].asString(), "10.0.0.5");
}

TEST_F(AddOnvifCameraTest, ANumericPortIsWrittenAsTextBesideANumericRtspPort) {
    MYJson::Value payload = cameraWith({720});
    payload["port"] = 8000;
    ASSERT_TRUE(add(payload));
    EXPECT_TRUE(record["http_port"].isString());
    EXPECT_EQ(record["http_port"].asString(), "8000");
    EXPECT_TRUE(record["rtsp_port"].isIntegral());
}

TEST_F(AddOnvifCameraTest, TheAnalyticsEventGoesFirstAlsoWhenTheCameraFrameIsRefused) {
    ASSERT_TRUE(add(cameraWith({720})));
    ASSERT_EQ(sentCommands(), (std::vector<uint8_t>{FRAME_CMD_ANALYTICS_REPORT, FRAME_CMD_CAMERA_ADD}))
        << "the test's link is not connected, so the camera frame is refused";
    const MYJson::Value report = sent[0].json();
    ASSERT_TRUE(report.isArray());
    EXPECT_EQ(report[0]["info"]["event_id"].asInt(), 2);
    for (const SentFrame& f : sent) {
        EXPECT_EQ(f.type, FRAME_CMD_REQ);
        EXPECT_EQ(f.mode, FRAME_ENCRYPT_AES);
        EXPECT_EQ(f.dest, FRAME_DEST_SERVER);
    }
}

struct RefusedCase {
    const char* name;
    const char* media;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class WithoutStreams : public AddOnvifCameraTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(WithoutStreams, IsRefusedWithNoAnalyticsEventAndNoFrame) {
    MYJson::Value payload = cameraWith({720});
    payload["media"] = jsonFromString(GetParam().media);
    EXPECT_FALSE(add(payload));
    EXPECT_TRUE(sent.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, WithoutStreams,
                         ::testing::Values(RefusedCase{"NoMedia", "null"}, RefusedCase{"EmptyList", "{\"streams\":[]}"},
                                           RefusedCase{"StreamsNotAList", "{\"streams\":{\"Height\":720}}"},
                                           RefusedCase{"MediaAText", "\"streams\""}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The frame as the cloud reads it ----

class AddOnvifCameraToCloud : public ServiceCenterTest {};

TEST_F(AddOnvifCameraToCloud, TheServerDeciphersTheReportThenTheCameraRecord) {
    SignedInCloud cloud(link.get());
    ASSERT_TRUE(cloud.ok) << cloud.server.error();
    TestCloudServer& server = cloud.server;

    const size_t since = server.eventCount();
    center.ready();
    center.onMessage(message("ONVIF_ADD_CAMERA", cameraWith({1080, 720})));
    cloud.flush();
    const auto camera = server.waitForFrame(FRAME_CMD_CAMERA_ADD, 10, since);
    ASSERT_TRUE(camera);
    EXPECT_EQ((*camera)["mark"].asInt(), 0xFE);
    const Json::Value& record = (*camera)["json"];
    EXPECT_EQ(record["ip_address"].asString(), "192.168.1.40");
    EXPECT_EQ(record["rtsp_port"].asInt(), 555);
    Json::Value match;
    match["event"] = "frame";
    const std::vector<Json::Value> frames = server.events(match, since);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]["cmd"].asInt(), FRAME_CMD_ANALYTICS_REPORT);
    EXPECT_EQ(frames[0]["json"][0]["info"]["event_id"].asInt(), 2);
}

}  // namespace
