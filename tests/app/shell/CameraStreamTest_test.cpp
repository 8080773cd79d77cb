// The camera stream tests against GStreamer's RTSP server (one camera, several streams) and
// the Python snapshot camera, with the page's replies and slots recorded.
#include "app/shell/CameraStreamTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/foundation/JsonRead.h"
#include "tests/app/shell/RtspTestCamera.h"
#include "tests/app/shell/SnapshotFixture.h"

namespace {

constexpr unsigned long long kManualPage = 11, kStreamsPage = 22;

// One reply as the page receives it.
struct Reply {
    unsigned long long socket;
    std::string action, error, result;
    bool operator==(const Reply&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Reply& r) {
        return os << "{" << r.socket << " " << r.action << " error=\"" << r.error << "\" result=\"" << r.result
                  << "\"}";
    }
};

Reply checking(unsigned long long socket, const std::string& text) { return {socket, "onCameraChecking", "", text}; }

// The application object's side: two slots, the pending camera, every reply kept.
class RecordingPage : public StreamTestPage {
public:
    void manualTestProgress(const String& text) override { send(manualSlot, "onCameraChecking", "", text.str()); }
    void finishManualTest(const String& error, const String& result) override {
        std::lock_guard<std::mutex> lock(mutex);
        send(manualSlot, "checkRTSPCameraVideoUrlCallback", error.str(), result.str());
        manualSlot = 0;
    }
    void streamQueryProgress(const String& text) override { send(streamsSlot, "onCameraChecking", "", text.str()); }
    void finishStreamQuery(const String& result) override {
        std::lock_guard<std::mutex> lock(mutex);
        send(streamsSlot, "getONVIFCameraStreamsCallback", "", result.str());
        streamsSlot = 0;
        pending = {};
    }
    void replyCameraStreamsFailure(const String& message) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (streamsSlot == 0) return;
        send(streamsSlot, "onCameraChecking", "", message.str());
        send(streamsSlot, "getONVIFCameraStreamsCallback", message.str(), "");
        streamsSlot = 0;
        pending = {};
    }
    PendingCamera pendingCamera() override {
        std::lock_guard<std::mutex> lock(mutex);
        return pending;
    }

    std::mutex mutex;
    unsigned long long manualSlot = kManualPage, streamsSlot = kStreamsPage;
    PendingCamera pending;
    std::vector<Reply> replies;

private:
    void send(unsigned long long socket, const std::string& action, const std::string& error,
              const std::string& result) {
        if (socket != 0) replies.push_back({socket, action, error, result});
    }
};

// The hub's camera calls, each stream address recorded.
class StreamTests : public testing::Test {
protected:
    CameraStreamTest tester() {
        CameraStreamTest::Ports ports = CameraStreamTest::defaultPorts();
        auto real = ports.testStream;
        ports.testStream = [this, real](const std::string& url, int* isH264) {
            addresses.push_back(url);
            return real(url, isH264);
        };
        return CameraStreamTest(page, ports);
    }
    RecordingPage page;
    std::vector<std::string> addresses;
};

// ---- Manual test ----

struct ManualCase {
    const char* name;
    std::vector<std::string> streams;  // the camera's, PATH=MEDIA
    ManualCameraTestInput input;       // ip and port are the camera's
    std::vector<std::string> progress; // "onCameraChecking" texts
    std::string error;                 // of the callback; empty: passed
    size_t addressesTried;
};
void PrintTo(const ManualCase& c, std::ostream* os) { *os << c.name; }

ManualCameraTestInput paths(const char* path, const char* subPath) {
    ManualCameraTestInput input;
    input.path = path;
    input.subPath = subPath;
    return input;
}

class ManualTest : public StreamTests, public testing::WithParamInterface<ManualCase> {};

TEST_P(ManualTest, StepsInOrderAndTheFirstFailureEndsIt) {
    const ManualCase& c = GetParam();
    std::vector<std::string> options;
    for (const std::string& s : c.streams) options.insert(options.end(), {"--stream", s});
    RtspTestCamera camera("h264", options);
    ManualCameraTestInput input = c.input;
    input.ip = "127.0.0.1";
    input.port = camera.port();
    tester().runManual(input);

    std::vector<Reply> expected;
    for (const std::string& text : c.progress) expected.push_back(checking(kManualPage, text));
    if (!c.error.empty()) {
        expected.push_back(checking(kManualPage, c.error));
        expected.push_back({kManualPage, "checkRTSPCameraVideoUrlCallback", c.error, ""});
        EXPECT_EQ(page.replies, expected);
    } else {
        ASSERT_EQ(page.replies.size(), expected.size() + 1);
        EXPECT_EQ(std::vector<Reply>(page.replies.begin(), page.replies.end() - 1), expected);
        EXPECT_EQ(page.replies.back().action, "checkRTSPCameraVideoUrlCallback");
        EXPECT_EQ(page.replies.back().error, "");
    }
    EXPECT_EQ(addresses.size(), c.addressesTried);
    EXPECT_EQ(page.manualSlot, 0u);
}

const std::vector<std::string> kH265MainH264Sub{"/main=h265", "/sub=h264"};
const std::vector<std::string> kBothH264{"/main=h264", "/sub=h264"};

INSTANTIATE_TEST_SUITE_P(
    Table, ManualTest,
    testing::Values(
        ManualCase{"H265MainStream_RefusedAndTheSubStreamNotTried", kH265MainH264Sub, paths("/main", "/sub"),
                   {"Testing camera main stream"}, "Verify camera main stream failed! The video encoding is not H264!",
                   1},
        ManualCase{"MainStreamNotOpening", kBothH264, paths("/nothing", "/sub"), {"Testing camera main stream"},
                   "Verify camera main stream failed!", 1},
        ManualCase{"H265SubStream_Refused", {"/main=h264", "/sub=h265"}, paths("/main", "/sub"),
                   {"Testing camera main stream", "Testing camera sub stream"},
                   "Verify camera sub stream failed! The video encoding is not H264!", 2},
        ManualCase{"SubStreamNotOpening", kBothH264, paths("/main", "/nothing"),
                   {"Testing camera main stream", "Testing camera sub stream"}, "Verify camera sub stream failed!", 2},
        ManualCase{"AllThreeEmpty_NoStep", kBothH264, paths("", ""), {},
                   "The camera needs to have at least one H264 stream!", 0},
        ManualCase{"OnlyTheSubStream", kH265MainH264Sub, paths("", "/sub"), {"Testing camera sub stream"}, "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTests, ManualPass_ListsMainThenSubWithTheTablesSizes) {
    RtspTestCamera camera("h264", {"--stream", "/main=h264", "--stream", "/sub=h264", "--user", "admin",
                                   "--password", "pa:ss@1"});
    snapshottest::SnapshotCamera snapshots(snapshottest::jpegOf(640, 480), "digest", "admin", "pa:ss@1");
    ManualCameraTestInput input;
    input.username = "admin";
    input.password = "pa:ss@1";
    input.ip = "127.0.0.1";
    input.port = camera.port();
    input.path = "/main";
    input.subPath = "/sub";
    input.snapshotPort = snapshots.port();
    input.snapshotPath = "/snap.jpg";
    tester().runManual(input);

    ASSERT_EQ(page.replies.size(), 4u);
    EXPECT_EQ(page.replies[0], checking(kManualPage, "Testing camera snapshot"));
    EXPECT_EQ(page.replies[1], checking(kManualPage, "Testing camera main stream"));
    EXPECT_EQ(page.replies[2], checking(kManualPage, "Testing camera sub stream"));
    EXPECT_EQ(snapshots.snapshotRequests(), 2) << "the login asked, then given";

    const MYJson::Value result = jsonFromString(page.replies[3].result);
    EXPECT_EQ(page.replies[3].result, jsonToString(result));
    EXPECT_EQ(result["Mac"], "");
    EXPECT_EQ(result["Adapter"], "");
    EXPECT_EQ(result["IsDHCP"], 0);
    ASSERT_EQ(result["streams"].size(), 2u);
    const MYJson::Value& main = result["streams"][0];
    const MYJson::Value& sub = result["streams"][1];
    EXPECT_EQ(main, CameraStreamTest::manualStream(input, true));
    EXPECT_EQ(sub, CameraStreamTest::manualStream(input, false));
    EXPECT_EQ(main["Token"], "MANUAL_INPUT");
    EXPECT_EQ(main["Width"], 1920);
    EXPECT_EQ(main["Height"], 1080);
    EXPECT_EQ(sub["Width"], 1280);
    EXPECT_EQ(sub["Height"], 720);
    EXPECT_EQ(sub["VideoPath"], "/sub");
    EXPECT_EQ(sub["VideoPort"], camera.port());
    EXPECT_EQ(sub["SnapshotPort"], snapshots.port());
    EXPECT_EQ(sub["SnapshotPath"], "/snap.jpg");
    EXPECT_EQ(result.getMemberNames(), (std::vector<std::string>{"Adapter", "IsDHCP", "Mac", "streams"}));
}

TEST_F(StreamTests, ManualSnapshotFailing_NoStreamIsTried) {
    RtspTestCamera camera("h264");
    snapshottest::SnapshotCamera snapshots(snapshottest::jpegOf(64, 48), "basic", "admin", "right");
    ManualCameraTestInput input = paths("/live/main stream", "");
    input.username = "admin";
    input.password = "wrong";
    input.ip = "127.0.0.1";
    input.port = camera.port();
    input.snapshotPort = snapshots.port();
    input.snapshotPath = "/snap.jpg";
    tester().runManual(input);
    EXPECT_EQ(page.replies, (std::vector<Reply>{
                                checking(kManualPage, "Testing camera snapshot"),
                                checking(kManualPage, "Verify camera snapshot failed!"),
                                {kManualPage, "checkRTSPCameraVideoUrlCallback", "Verify camera snapshot failed!", ""}}));
    EXPECT_TRUE(addresses.empty());
}

// An empty user name leaves the login out of the address: the password appears nowhere.
TEST_F(StreamTests, ManualEmptyUsername_NoCredentialsInTheAddresses) {
    RtspTestCamera camera("h264", {"--stream", "/main=h264"});
    ManualCameraTestInput input = paths("/main", "");
    input.password = "secret";
    input.ip = "127.0.0.1";
    input.port = camera.port();
    tester().runManual(input);
    EXPECT_EQ(addresses, (std::vector<std::string>{"rtsp://127.0.0.1:" + std::to_string(camera.port()) + "/main"}));
    ASSERT_FALSE(page.replies.empty());
    EXPECT_EQ(page.replies.back().error, "");
}

TEST(ManualStreamAddress, LoginIsPercentEncodedSoItCannotChangeTheHost) {
    ManualCameraTestInput input = paths("/live/ch 1", "");
    input.port = 8554;
    const MYJson::Value main = CameraStreamTest::manualStream(input, true);
    EXPECT_EQ(CameraStreamTest::streamAddress(main, "10.0.0.5", "admin", "p@ss:w/rd"),
              "rtsp://admin:p%40ss%3Aw%2Frd@10.0.0.5:8554/live/ch%201");
    EXPECT_EQ(CameraStreamTest::streamAddress(main, "10.0.0.5", "", "secret"), "rtsp://10.0.0.5:8554/live/ch%201");
    EXPECT_EQ(CameraStreamTest::streamAddress(main, "evil.host/x?", "", ""), "") << "not a host";
}

// ---- ONVIF test ----

// The query's camera data with streams at these paths of the camera.
MYJson::Value cameraData(int port, const std::vector<std::string>& paths) {
    MYJson::Value data(MYJson::objectValue);
    data["Mac"] = "00:11:22:33:44:55";
    data["Adapter"] = "eth0";
    data["IsDHCP"] = 1;
    data["FailedReason"] = "";
    data["streams"] = MYJson::Value(MYJson::arrayValue);
    for (const std::string& path : paths) {
        MYJson::Value s(MYJson::objectValue);
        s["Token"] = "token" + path;
        s["VideoProtocol"] = "rtsp";
        s["VideoPort"] = port;
        s["VideoPath"] = path;
        data["streams"].append(s);
    }
    return data;
}

class OnvifTest : public StreamTests {
protected:
    void SetUp() override { page.pending = {"127.0.0.1", "admin", "pa:ss@1"}; }
    std::vector<Reply> progress(int streams) const {
        std::vector<Reply> out;
        for (int n = 1; n <= streams; ++n)
            out.push_back(checking(kStreamsPage, "Testing camera: video stream " + std::to_string(n)));
        return out;
    }
    std::vector<Reply> failure(int streams, const std::string& text) const {
        std::vector<Reply> out = progress(streams);
        out.push_back(checking(kStreamsPage, text));
        out.push_back({kStreamsPage, "getONVIFCameraStreamsCallback", text, ""});
        return out;
    }
};

TEST_F(OnvifTest, ThreeStreamsOnlyTheSecondH264_AnswersWithTheSecond) {
    RtspTestCamera camera("h264", {"--stream", "/s1=h265", "--stream", "/s2=h264", "--stream", "/s3=h265", "--user",
                                   "admin", "--password", "pa:ss@1"});
    const MYJson::Value data = cameraData(camera.port(), {"/s1", "/s2", "/s3"});
    tester().runOnvif(data);

    ASSERT_EQ(page.replies.size(), 4u);
    EXPECT_EQ(std::vector<Reply>(page.replies.begin(), page.replies.begin() + 3), progress(3));
    const Reply& answer = page.replies[3];
    EXPECT_EQ(answer.socket, kStreamsPage);
    EXPECT_EQ(answer.action, "getONVIFCameraStreamsCallback");
    EXPECT_EQ(answer.error, "");
    MYJson::Value expected = data;
    expected["streams"] = MYJson::Value(MYJson::arrayValue);
    expected["streams"].append(data["streams"][1]);
    EXPECT_EQ(jsonFromString(answer.result), expected);
    EXPECT_EQ(addresses.size(), 3u) << "every stream is tried";
    EXPECT_EQ(addresses[1], "rtsp://admin:pa%3Ass%401@127.0.0.1:" + std::to_string(camera.port()) + "/s2");
    EXPECT_EQ(page.streamsSlot, 0u);
    EXPECT_EQ(page.pending.ip, "");
    EXPECT_EQ(page.pending.username, "");
    EXPECT_EQ(page.pending.password, "");
}

TEST_F(OnvifTest, NoStreamOpening_StreamTestFailed) {
    RtspTestCamera camera("h264", {"--stream", "/s1=h264"});
    tester().runOnvif(cameraData(camera.port(), {"/missing1", "/missing2"}));
    EXPECT_EQ(page.replies, failure(2, "Camera video stream test failed!"));
    EXPECT_EQ(page.streamsSlot, 0u);
    EXPECT_EQ(page.pending.ip, "");
}

TEST_F(OnvifTest, NoStreamsAtAll_StreamTestFailed) {
    tester().runOnvif(cameraData(554, {}));
    EXPECT_EQ(page.replies, failure(0, "Camera video stream test failed!"));
    page.replies.clear();
    page.streamsSlot = kStreamsPage;
    tester().runOnvif(MYJson::Value("not an object"));
    EXPECT_EQ(page.replies, failure(0, "Camera video stream test failed!"));
}

TEST_F(OnvifTest, AllOpenNoneH264_OnlyH264Supported) {
    RtspTestCamera camera("h264", {"--stream", "/s1=h265", "--stream", "/s2=h265", "--user", "admin", "--password",
                                   "pa:ss@1"});
    tester().runOnvif(cameraData(camera.port(), {"/s1", "/s2"}));
    EXPECT_EQ(page.replies, failure(2, "We only support H264 video, please update your camera settings!"));
}

// A page that no longer waits (its slot emptied by a time-out or an earlier answer) hears
// nothing of the test.
TEST_F(OnvifTest, NoPageWaiting_NothingIsSent) {
    RtspTestCamera camera("h264", {"--stream", "/s1=h264", "--user", "admin", "--password", "pa:ss@1"});
    page.streamsSlot = 0;
    tester().runOnvif(cameraData(camera.port(), {"/s1"}));
    EXPECT_TRUE(page.replies.empty());
    EXPECT_EQ(addresses.size(), 1u);
}

}  // namespace
