#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/base/Camera.h"
#include "app/base/Hub.h"
#include "app/camera/CameraList.h"
#include "app/camera/OnvifService.h"
#include "app/detection/CacheDB.h"
#include "app/shell/CameraEntry.h"
#include "app/shell/CoreEntry.h"
#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/hub/HubContral.h"
#include "core/stream/EncryptVideoClient.h"
#include "net/bridge/Discovery.h"
#include "tests/app/shell/ServiceCenterFixture.h"
#include "tests/core/account/SignInFixture.h"
#include "tests/net/bridge/FakeNetworkLayer.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestCloudServer.h"

namespace {

// ---- Online and offline notices ----

// The account holds camera 7, "Door"; the core started on the fake clock.
class CameraNotices : public ServiceCenterTest {
protected:
    void SetUp() override {
        ServiceCenterTest::SetUp();
        // One of the hub's cameras: the hub's id and type 2.
        MYJson::Value door(MYJson::objectValue);
        door["id"] = 7;
        door["name"] = "Door";
        door["hub_id"] = kHubId;
        door["type"] = 2;
        MYJson::Value list(MYJson::arrayValue);
        list.append(door);
        AccountData::getInstance()->getLists().setCameraList(list, kHubId);
        m_savedStart = serviceStartedTime;
        serviceStartedTime = clock.now().tv_sec;
    }
    void TearDown() override {
        AccountData::getInstance()->getLists().setCameraList(MYJson::Value(MYJson::arrayValue), kHubId);
        serviceStartedTime = m_savedStart;
        ServiceCenterTest::TearDown();
    }
    // The camera events handed to the link, as JSON.
    std::vector<MYJson::Value> events() const {
        std::vector<MYJson::Value> out;
        for (const SentFrame& f : sent) {
            if (f.cmd != FRAME_CMD_EVENT_PRODUCE) continue;
            EXPECT_EQ(f.type, FRAME_CMD_REQ);
            EXPECT_EQ(f.mode, FRAME_ENCRYPT_AES);
            EXPECT_EQ(f.dest, FRAME_DEST_SERVER);
            out.push_back(f.json());
        }
        return out;
    }
    // The event the cloud service must read, written out by hand.
    static MYJson::Value expected(int cameraId, const char* text, const char* pushType, const char* name,
                                  int timestamp) {
        return jsonFromString(std::string(R"({"type":6,"cameraId":)") + std::to_string(cameraId) +
                              R"(,"eventName":")" + name + R"(","image":"","timestamp":)" + std::to_string(timestamp) +
                              R"(,"pushInfo":{"cameraId":)" + std::to_string(cameraId) + R"(,"type":")" + pushType +
                              R"(","text":")" + text + R"(","timestamp":)" + std::to_string(timestamp) + "}}");
    }

    static constexpr int kHubId = 5;
    FakeClock clock;

private:
    time_t m_savedStart = 0;
};

TEST_F(CameraNotices, NothingIsSentInTheFirst300Seconds) {
    clock.advance(299.9);
    JNA_camera_online(7, 1714572000);
    JNA_camera_offline(7, 1714572000);
    EXPECT_TRUE(events().empty());
    clock.advance(0.1);
    JNA_camera_online(7, 1714572000);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(CameraNotices, ANewCoreStartOpensANewQuietPeriod) {
    clock.advance(1000);
    serviceStartedTime = clock.now().tv_sec;
    JNA_camera_online(7, 1714572000);
    EXPECT_TRUE(events().empty());
}

struct NoticeCase {
    const char* name;
    void (*notice)(int, long);
    int cameraId;
    const char* text;
    const char* pushType;
    const char* eventName;
};

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class Notice : public CameraNotices, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(Notice, CarriesTheEventAndItsPush) {
    const NoticeCase& c = GetParam();
    clock.advance(300);
    c.notice(c.cameraId, 1714572609);
    const std::vector<MYJson::Value> sentEvents = events();
    ASSERT_EQ(sentEvents.size(), 1u);
    EXPECT_EQ(sentEvents[0], expected(c.cameraId, c.text, c.pushType, c.eventName, 1714572609));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Notice,
    ::testing::Values(NoticeCase{"Online", &JNA_camera_online, 7, "Camera Door is online!", "alert", "online"},
                      NoticeCase{"Offline", &JNA_camera_offline, 7, "Camera Door is offline now!", "phone", "offline"},
                      NoticeCase{"UnknownCameraHasAnEmptyName", &JNA_camera_online, 8, "Camera  is online!", "alert",
                                 "online"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraNotices, TheCloudServiceDeciphersBothNotices) {
    SignedInCloud cloud(link.get());
    ASSERT_TRUE(cloud.ok) << cloud.server.error();
    TestCloudServer& server = cloud.server;

    clock.advance(600);
    const size_t since = server.eventCount();
    JNA_camera_online(7, 1714573000);
    JNA_camera_offline(7, 1714573100);
    cloud.flush();
    Json::Value match;
    match["event"] = "frame";
    match["cmd"] = FRAME_CMD_EVENT_PRODUCE;
    ASSERT_TRUE(server.waitFor(match, 10, since, 2));
    const std::vector<Json::Value> frames = server.events(match, since);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]["mark"].asInt(), 0xFE);
    EXPECT_EQ(frames[0]["json"], expected(7, "Camera Door is online!", "alert", "online", 1714573000));
    EXPECT_EQ(frames[1]["json"], expected(7, "Camera Door is offline now!", "phone", "offline", 1714573100));
}

// ---- Stream addresses ----

Camera camera(int id, const char* user, const char* password, const char* ip, int port, const char* videoUrl) {
    Camera c;
    c.id = id;
    c.username = user;
    c.password = password;
    c.ip_address = ip;
    c.rtsp_port = port;
    c.video_url = videoUrl;
    return c;
}

struct UrlCase {
    const char* name;
    Camera camera;
    const char* url;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class StreamAddress : public ::testing::TestWithParam<UrlCase> {
protected:
    Hub hub;
    CameraList cameras{hub};
};

TEST_P(StreamAddress, IsBuiltFromTheListedCamera) {
    cameras.addCamera(GetParam().camera);
    EXPECT_EQ(cameraVideoUrl(cameras, GetParam().camera.id), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamAddress,
    ::testing::Values(
        UrlCase{"Full", camera(3, "admin", "secret", "192.168.1.40", 554, "/live/ch0"),
                "rtsp://admin:secret@192.168.1.40:554/live/ch0"},
        UrlCase{"PortZero", camera(3, "admin", "secret", "192.168.1.40", 0, "/live/ch0"),
                "rtsp://admin:secret@192.168.1.40/live/ch0"},
        UrlCase{"EmptyUserWithAPassword", camera(3, "", "secret", "192.168.1.40", 554, "/live/ch0"),
                "rtsp://192.168.1.40:554/live/ch0"},
        UrlCase{"PasswordWithColonAndAt", camera(3, "admin", "pa:ss@10.6.6.6", "192.168.1.40", 554, "/live"),
                "rtsp://admin:pa%3Ass%4010.6.6.6@192.168.1.40:554/live"},
        UrlCase{"PercentEscapesAndAmp",
                camera(3, "", "", "192.168.1.40", 554, "/cam/realmonitor%3Fchannel%3D1&amp;subtype=0%20hd"),
                "rtsp://192.168.1.40:554/cam/realmonitor?channel=1&subtype=0%20hd"},
        UrlCase{"EscapedAmp", camera(3, "", "", "192.168.1.40", 554, "/s?a=1%26amp%3Bb=2"),
                "rtsp://192.168.1.40:554/s?a=1&b=2"},
        UrlCase{"NoVideoUrl", camera(3, "admin", "secret", "192.168.1.40", 554, ""), ""},
        UrlCase{"DecodedLineEndIsRefused", camera(3, "", "", "192.168.1.40", 554, "/s%0D%0ACSeq:%201"), ""},
        UrlCase{"HostThatIsNoHost", camera(3, "", "", "10.0.0.1@evil.example", 554, "/s"), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamAddress, TheFirstCameraWithTheIdAndNoneForAnUnknownId) {
    cameras.addCamera(camera(3, "", "", "192.168.1.40", 554, "/first"));
    cameras.addCamera(camera(4, "", "", "192.168.1.41", 554, "/other"));
    EXPECT_EQ(cameraVideoUrl(cameras, 4), "rtsp://192.168.1.41:554/other");
    EXPECT_EQ(cameraVideoUrl(cameras, 5), "");
    EXPECT_EQ(Java_getCameraCloudVideoUrl(987654), "") << "the process's registry holds no such camera";
}

// ---- Snapshots, last packets and the ONVIF forwards ----

TEST(NewFrame, QueuesTheSnapshotForDetection) {
    FakeClock clock;
    const std::string jpeg("\xff\xd8 picture \xff\xd9", 13);
    const int32_t before = CacheDB::getInstance()->totalNumber();
    JNA_new_frame_from_camera(12, jpeg.data(), static_cast<int>(jpeg.size()), true);
    EXPECT_EQ(CacheDB::getInstance()->totalNumber(), before + 1);

    int cameraId = 0, type = 0, size = 4, timestamp = 0;
    bool checkFace = false;
    void* buffer = malloc(4);
    const std::string uuid = CacheDB::getInstance()->getAICache(&cameraId, &type, &buffer, &size, &checkFace, &timestamp);
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(cameraId, 12);
    EXPECT_EQ(type, 2);
    EXPECT_TRUE(checkFace);
    EXPECT_EQ(timestamp, clock.now().tv_sec);
    ASSERT_EQ(size, 13) << "the buffer grew to the payload";
    EXPECT_EQ(std::string(static_cast<char*>(buffer), 13), jpeg);
    free(buffer);
}

class LastSeenPort : public RecordingPort {
public:
    HubContral* hub = nullptr;
    HubContral* hubContral() override { return hub; }
};

class LastSeen : public AccountOnDisk {
protected:
    void SetUp() override {
        AccountOnDisk::SetUp();
        AccountData::getInstance()->setSignInPort(&port);
    }
    void TearDown() override {
        AccountData::getInstance()->setSignInPort(nullptr);
        AccountOnDisk::TearDown();
    }
    LastSeenPort port;
};

TEST_F(LastSeen, IsTheStreamClientsLastPacketTime) {
    FakeClock clock;
    EXPECT_EQ(JNA_last_seen_camera(9), 0) << "no hub controller";
    HubContral hub(*AccountData::getInstance(), nullptr);
    port.hub = &hub;
    EXPECT_EQ(JNA_last_seen_camera(9), 0) << "no client for the camera";
    auto client = std::make_shared<EncryptVideoClient>("rtsp://10.0.0.9/s", 0, 9, false, false);
    hub.addVideoClient(client);
    EXPECT_EQ(JNA_last_seen_camera(9), 0) << "no packet yet";
    client->noteFrameRead();
    EXPECT_EQ(JNA_last_seen_camera(9), clock.now().tv_sec);
    EXPECT_EQ(JNA_last_seen_camera(10), 0);
    port.hub = nullptr;
}

class OnvifForwards : public ::testing::Test {
protected:
    void SetUp() override {
        Discovery::getInstance();  // binds the pointers first
        network = std::make_unique<FakeNetworkLayer>();
        OnvifService::getInstance();  // its first call starts discovery
        FakeNetworkLayer::calls().clear();
    }
    std::unique_ptr<FakeNetworkLayer> network;
};

TEST_F(OnvifForwards, PullEventsAndAddressChangesReachTheNetworkLayer) {
    FakeNetworkLayer::returnedText() = "handle-1";
    JNA_start_pull_events(5, "urn:uuid:5", "10.0.0.5", 8080, "admin", nullptr);
    JNA_stop_pull_events(5, "urn:uuid:5");
    EXPECT_EQ(JNA_setIPAddress("10.0.0.5", 8080, "admin", "pw", "10.0.0.6", "10.0.0.1", 0), 3);
    EXPECT_EQ(FakeNetworkLayer::names(),
              (std::vector<std::string>{"StartPullEvents", "StopPullEvents", "SetIPAddress"}));
    const std::vector<ExportCall>& calls = FakeNetworkLayer::calls();
    EXPECT_EQ(calls[0].text, "urn:uuid:5|10.0.0.5|admin|") << "a null password reads as empty";
    EXPECT_EQ(calls[0].numbers, (std::vector<int>{5, 8080}));
    EXPECT_EQ(calls[1].text, "handle-1");
    EXPECT_EQ(calls[2].text, "10.0.0.5|admin|pw|10.0.0.6|10.0.0.1");
    EXPECT_EQ(calls[2].numbers, (std::vector<int>{8080, 0}));
}

}  // namespace
