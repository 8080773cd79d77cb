// The bucket recorder without a camera: its stream address from the account's camera record
// (and when it is made anew), the group marking, the writer's hand-over to its own clip
// cache, the connect-failure counters, the wait between passes on a camera that cannot be
// opened, and a stop while an open hangs.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/stream/EncryptVideoB2Client.h"
#include "core/stream/PacketTiming.h"
#include "core/stream/ReconnectBackoff.h"
#include "tests/core/stream/CameraAccount.h"
#include "tests/support/DumbListener.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingClipCache.h"
#include "tests/support/StreamDecoder.h"
#include "tests/support/StreamProducer.h"

namespace {

using streamtest::TestPacket;
using streamtest::TestProducer;
const std::string kCameraKey = "0123456789abcdef";

AccountData* account() { return AccountData::getInstance(); }

// ---- The stream address from the camera record ----

struct UrlCase {
    const char* name;
    std::string ip;
    std::string parameters;
    std::string password;
    std::optional<std::string> url;  // nothing: the address is kept
    friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }
};

class BucketRecorderUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(BucketRecorderUrl, IsBuiltFromTheRecordOrKept) {
    strTag_Camera_Info record;
    record.iCameraId = 12;
    record.strUserName = "admin";
    record.strPassword = GetParam().password;
    record.strIpAddress = GetParam().ip;
    record.iRtspPort = 554;
    record.strParameters = GetParam().parameters;
    std::string why;
    EXPECT_EQ(EncryptVideoB2Client::urlFromCameraRecord(record, &why), GetParam().url);
    if (!GetParam().url) {
        EXPECT_FALSE(why.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BucketRecorderUrl,
    testing::Values(
        UrlCase{"PathWithSlash", "10.0.0.5", R"({"cameraHubId":3,"videoAddress":"/live/ch0"})", "pw",
                "rtsp://admin:pw@10.0.0.5:554/live/ch0"},
        UrlCase{"PathWithoutSlash", "10.0.0.5", R"({"cameraHubId":3,"videoAddress":"live/ch0"})", "pw",
                "rtsp://admin:pw@10.0.0.5:554/live/ch0"},
        UrlCase{"EmptyPathIsTheRoot", "10.0.0.5", R"({"cameraHubId":3,"videoAddress":""})", "pw",
                "rtsp://admin:pw@10.0.0.5:554/"},
        UrlCase{"NoPathIsTheRoot", "10.0.0.5", R"({"cameraHubId":3})", "pw", "rtsp://admin:pw@10.0.0.5:554/"},
        // Unescaped, "@" and "/" would send the login to the host "evil.example".
        UrlCase{"PasswordWithAtAndSlashStaysInTheLogin", "10.0.0.5", R"({"cameraHubId":3,"videoAddress":"/s"})",
                "x@evil.example/y:z", "rtsp://admin:x%40evil.example%2Fy%3Az@10.0.0.5:554/s"},
        UrlCase{"HostNameIsTaken", "cam-3.lan", R"({"cameraHubId":3,"videoAddress":"/s"})", "pw",
                "rtsp://admin:pw@cam-3.lan:554/s"},
        UrlCase{"CameraHubIdZero", "10.0.0.5", R"({"cameraHubId":0,"videoAddress":"/s"})", "pw", std::nullopt},
        UrlCase{"CameraHubIdMissing", "10.0.0.5", R"({"videoAddress":"/s"})", "pw", std::nullopt},
        UrlCase{"SettingsNotJson", "10.0.0.5", "cameraHubId=3", "pw", std::nullopt},
        UrlCase{"EmptyAddress", "", R"({"cameraHubId":3,"videoAddress":"/s"})", "pw", std::nullopt},
        UrlCase{"AddressWithAPath", "10.0.0.5/x@other", R"({"cameraHubId":3,"videoAddress":"/s"})", "pw",
                std::nullopt},
        UrlCase{"AddressWithAnOption", "-oProxyCommand", R"({"cameraHubId":3,"videoAddress":"/s"})", "pw",
                std::nullopt}),
    [](const testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

// The address is made anew only for a camera with a storage plan inside a schedule, from a
// usable record; in every other case the address stays as it was.
struct RefreshCase {
    const char* name;
    uint32_t camera;  // each case its own: a storage plan cannot be taken away again
    bool planned;
    bool inSchedule;
    std::string ip;
    std::string parameters;
    bool replaced;
    friend void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }
};

class BucketRecorderRefresh : public testing::TestWithParam<RefreshCase> {};

TEST_P(BucketRecorderRefresh, HappensOnlyWithPlanScheduleAndAUsableRecord) {
    const RefreshCase& c = GetParam();
    streamtest::CameraAccount camera(c.camera);
    if (c.planned) camera.plan();
    camera.schedule(c.inSchedule);
    camera.record(c.ip, 8554, c.parameters);

    const std::string before = "rtsp://127.0.0.1:1/before";
    EncryptVideoB2Client recorder(before, 0, c.camera);
    recorder.refreshUrl();
    EXPECT_EQ(recorder.getUrl(), c.replaced ? "rtsp://u:p@" + c.ip + ":8554/cam" : before);
}

const std::string kUsable = R"({"cameraHubId":1,"videoAddress":"cam"})";
INSTANTIATE_TEST_SUITE_P(
    Table, BucketRecorderRefresh,
    testing::Values(RefreshCase{"PlannedInSchedule", 7101, true, true, "10.1.2.3", kUsable, true},
                    RefreshCase{"NoPlan", 7102, false, true, "10.1.2.3", kUsable, false},
                    RefreshCase{"OutOfSchedule", 7103, true, false, "10.1.2.3", kUsable, false},
                    RefreshCase{"CameraHubIdZero", 7104, true, true, "10.1.2.3", R"({"cameraHubId":0})", false},
                    RefreshCase{"EmptyIpAddress", 7105, true, true, "", kUsable, false},
                    RefreshCase{"UnsafeAddress", 7106, true, true, "10.1.2.3@x", kUsable, false}),
    [](const testing::TestParamInfo<RefreshCase>& info) { return std::string(info.param.name); });

// ---- Group marking and the wait between passes ----

struct MarkCase {
    const char* name;
    std::vector<uint32_t> keyTimes;
    std::vector<bool> marked;
    friend void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }
};

class BucketMarking : public testing::TestWithParam<MarkCase> {};

TEST_P(BucketMarking, StartsAGroupOnlyMoreThanASecondAfterTheLastInAnotherSecond) {
    PacketTiming timing;
    std::vector<bool> marks;
    for (uint32_t t : GetParam().keyTimes) marks.push_back(timing.markGroupStart(t));
    EXPECT_EQ(marks, GetParam().marked);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BucketMarking,
    testing::Values(MarkCase{"SameSecondAndExactlyOneSecondLaterTravelInTheChain",
                             {5000, 5800, 6000, 6001, 7100},
                             {true, false, false, true, true}},
                    MarkCase{"EveryKeyFrameOfTheFirstSecondStartsAGroup", {200, 700}, {true, true}},
                    MarkCase{"AnEarlierKeyFrameTravelsInTheChain", {5000, 7100, 6500}, {true, true, false}}),
    [](const testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

TEST(ReconnectBackoff, DoublesFromTwoSecondsToAMinuteAndAReadingPassResetsIt) {
    ReconnectBackoff backoff;
    std::vector<uint32_t> waits;
    for (bool read : {false, false, false, false, false, false, false, true, false, true})
        waits.push_back(backoff.afterPass(read));
    EXPECT_EQ(waits, (std::vector<uint32_t>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 2000, 2000, 2000}));
}

TEST(ReconnectBackoff, BoundsGivenAsArgumentsHoldTheirOwnRange) {
    ReconnectBackoff backoff(100, 5000);
    std::vector<uint32_t> waits;
    for (bool read : {false, false, false, false, false, false, false, false, true, false})
        waits.push_back(backoff.afterPass(read));
    EXPECT_EQ(waits, (std::vector<uint32_t>{100, 200, 400, 800, 1600, 3200, 5000, 5000, 100, 100}));
}

// ---- The writer and its clip cache ----

class BucketWriter : public testing::Test {
protected:
    void SetUp() override { account()->setCameraKey(kCameraKey); }
    void TearDown() override { account()->setCameraKey(""); }

    // A recorder whose run flag is set without a thread, so the test writes its packets.
    std::unique_ptr<EncryptVideoB2Client> running(uint32_t camera) {
        auto recorder = std::make_unique<EncryptVideoB2Client>("rtsp://127.0.0.1:1/c", 0, camera);
        recorder->init();
        recorder->setRunning(true);
        return recorder;
    }
    static long write(EncryptVideoB2Client& recorder, TestPacket p) {
        t_VideoPacket packet = p.packet();
        return recorder.video_write_packet(&packet, nullptr, p.groupStart);
    }

    RecordingClipCaches caches;
};

TEST_F(BucketWriter, HandsEachGroupToItsCacheAsOneUnitAndChainRunsThatDecode) {
    constexpr uint32_t kCamera = 4701;
    auto recorder = running(kCamera);
    ASSERT_EQ(caches.made(), 1);
    caches.setMotionAnswer(0);
    std::vector<TestPacket> stream = streamtest::randomStream(53, 300);
    TestProducer expected(kCameraKey, kCamera);
    size_t groups = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        if (stream[i].groupStart && ++groups == 2) recorder->setMotionStatus(1);
        EXPECT_NE(write(*recorder, stream[i]), 0) << "packet " << i;  // empty payloads too
        expected.send(stream[i]);
    }
    expected.end();

    std::vector<std::string> payloads;
    size_t marked = 0;
    for (const RecordingClipCaches::Call& call : caches.appendsOf(0)) {
        EXPECT_EQ(call.cameraId, kCamera);
        marked += call.motion;
        payloads.push_back(call.isKey ? keyFramePayload(kCamera, call.time, call.bytes) : dataPayload(kCamera, call.bytes));
    }
    // The same pieces as a producer of the formats hands over, in order.
    ASSERT_EQ(payloads, expected.payloads);
    streamtest::StreamDecoder decoder(kCameraKey);
    decoder.feedAll(payloads);
    EXPECT_TRUE(decoder.errors().empty());
    EXPECT_EQ(decoder.records(), expected.delivered);
    EXPECT_EQ(decoder.keyFrameUnits(), groups);
    // The mark went with one piece, and the cache's answer replaced it.
    EXPECT_EQ(marked, 1u);
    EXPECT_EQ(recorder->getMotionStatus(), 0);
    EXPECT_EQ(caches.namesOf(0).substr(0, 5), "init ");
    EXPECT_EQ(caches.calls().front().cameraId, kCamera);
}

struct WriteCase {
    const char* name;
    uint32_t time;
    size_t size;
    bool groupStart;
    bool taken;
    friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class BucketWrite : public BucketWriter, public testing::WithParamInterface<WriteCase> {};

TEST_P(BucketWrite, IsTakenUpTo4200000000AndOnlyARefusalEndsThePass) {
    auto recorder = running(4702);
    TestPacket p{FRAME_TYPE_KEY, GetParam().time, std::string(GetParam().size, 'k'), GetParam().groupStart};
    EXPECT_EQ(write(*recorder, p) != 0, GetParam().taken);
    recorder->resetIV();
    EXPECT_EQ(caches.appendsOf(0).empty(), !GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(Table, BucketWrite,
                         testing::Values(WriteCase{"AtTheLimit", 4200000000u, 10, true, true},
                                         WriteCase{"OneAboveTheLimit", 4200000001u, 10, true, false},
                                         WriteCase{"EmptyKeyFrame", 5000, 0, true, true},
                                         WriteCase{"EmptyChainPacket", 5000, 0, false, true}),
                         [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(BucketWriter, RefusesEveryPacketWhenStoppedOrWithoutACache) {
    auto stopped = running(4703);
    stopped->setRunning(false);
    EXPECT_EQ(write(*stopped, TestPacket{FRAME_TYPE_KEY, 1000, "k", true}), 0);

    ClipCache::installFactory(nullptr);  // no cloud recording: no cache
    EncryptVideoB2Client bare("rtsp://127.0.0.1:1/c", 0, 4704);
    bare.init();
    bare.setRunning(true);
    EXPECT_EQ(write(bare, TestPacket{FRAME_TYPE_KEY, 1000, "k", true}), 0);
    bare.updateUrl(4704, "https://upload", "token");  // nothing to hand it to
    bare.setRunning(false);
    EXPECT_TRUE(caches.appendsOf(0).empty());
}

TEST_F(BucketWriter, UploadAddressesReachTheCache) {
    auto recorder = running(4705);
    recorder->updateUrl(4705, "https://upload", "token");
    EXPECT_EQ(caches.namesOf(0), "init updateUrl");
    EXPECT_EQ(caches.calls().back().bytes, "https://upload token");
}

TEST(BucketRecorderConnect, TheFifthFailureDisconnectsAndAResetReconnects) {
    EncryptVideoB2Client recorder("rtsp://127.0.0.1:1/c", 0, 4706);
    recorder.resetConnectNum();
    for (int i = 1; i <= 4; ++i) recorder.setConnectFailed();
    EXPECT_TRUE(recorder.isConnected());
    recorder.setConnectFailed();
    EXPECT_FALSE(recorder.isConnected());
    EXPECT_EQ(recorder.getConnectFailedNum(), 5u);
    recorder.resetConnectNum();
    EXPECT_TRUE(recorder.isConnected());
    EXPECT_EQ(recorder.getConnectFailedNum(), 0u);
}

// ---- The recording thread ----

// The waits the recording thread logged between its passes, in ms.
std::vector<long> passWaits(LogCapture& logs) {
    std::vector<long> waits;
    const std::string mark = "next pass in ";
    for (const std::string& line : logs.lines()) {
        const size_t at = line.find(mark);
        if (at != std::string::npos) waits.push_back(std::stol(line.substr(at + mark.size())));
    }
    return waits;
}

TEST(BucketRecorderThread, ACameraThatCannotBeOpenedIsTriedAgainAfterGrowingWaitsWithItsAddressKept) {
    RecordingClipCaches caches;
    FakeClock clock;
    LogCapture logs;
    const std::string url = "rtsp://admin:secret@127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/cam";
    EncryptVideoB2Client recorder(url, 0, 4707);  // no plan: the address stays
    recorder.init();
    const auto started = clock.now().tv_sec;
    ASSERT_EQ(recorder.start(), 0);
    ASSERT_TRUE(eventually([&] { return passWaits(logs).size() >= 8; }, 20));
    recorder.stop2();
    EXPECT_TRUE(recorder.isThreadEnd());
    const std::vector<long> waits = passWaits(logs);
    EXPECT_EQ(std::vector<long>(waits.begin(), waits.begin() + 8),
              (std::vector<long>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    // The waits were slept on the clock seam, 100 ms at a time.
    EXPECT_GE(clock.now().tv_sec - started, 2 + 4 + 8 + 16 + 32 + 60 + 60);
    EXPECT_EQ(recorder.getUrl(), url);
    EXPECT_EQ(caches.namesOf(0), "init");  // never opened: never started
    for (const std::string& line : logs.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(BucketRecorderThread, AStopDuringAnOpenReturnsAtOnceAndTheThreadEndsBeforeTheSocketTimeOut) {
    using namespace std::chrono;
    RecordingClipCaches caches;
    DumbListener silent(false);
    auto recorder = std::make_unique<EncryptVideoB2Client>(silent.url(), 0, 4708);
    recorder->init();
    recorder->setSocketTimeout(10000000);
    ASSERT_EQ(recorder->start(), 0);
    std::this_thread::sleep_for(milliseconds(300));  // the open waits for an answer that never comes
    const auto stopAt = steady_clock::now();
    recorder->stop();
    EXPECT_LT(steady_clock::now() - stopAt, milliseconds(50));
    EXPECT_FALSE(recorder->isRunning());
    // The destructor waits for the thread that stop left, before the cache goes.
    recorder.reset();
    EXPECT_LT(steady_clock::now() - stopAt, seconds(3));
    EXPECT_EQ(caches.namesOf(0), "init deleted");
}

}  // namespace
