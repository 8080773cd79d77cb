// The recording type and the object-storage credentials, the recording decisions
// (checkCameraRecordingType, checkDefaultRecordingType, checkIsLocalSave) over the storage
// plans, the bound plan and the hub camera's settings, and the hub camera's settings
// applied to a recorded pipeline (setCameraParameters, checkCameraFaceType,
// getAlertTypeById).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/account/CameraData.h"
#include "core/account/HubCameraSettings.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/UserDefault.h"
#include "tests/core/account/SessionFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr uint32_t kHubCamera = 44;
constexpr uint32_t kOtherCamera = 45;

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

std::string payPlan(const std::string& id, int period) {
    return R"({"plan_id":")" + id + R"(","plan_name":"n","plan_period":)" + std::to_string(period) + "}";
}

std::string storagePlan(int id, uint32_t camera, const std::string& plan) {
    return R"({"id":)" + std::to_string(id) + R"(,"account_id":9,"camera_id":)" + std::to_string(camera) +
           R"(,"plan":")" + plan + R"(","active":1})";
}

// The pipeline's settings calls and the event state's switches, in order.
class RecordedSettings : public HubCameraSettings {
public:
    void turnOnCameraAudio() override { calls.push_back("audio on"); }
    void turnOffCameraAudio() override { calls.push_back("audio off"); }
    void setAudioDetectionSensitivity(int s) override { calls.push_back("sound " + std::to_string(s)); }
    void setVideoDetectionSensitivity(int s) override { calls.push_back("motion " + std::to_string(s)); }
    bool selectResolution(const std::string& resolution, int quality) override {
        calls.push_back("resolution " + resolution + " " + std::to_string(quality));
        return true;
    }
    void selectBitRate(int kbps) override { calls.push_back("bitrate " + std::to_string(kbps)); }
    void selectFrameRate(int fps) override { calls.push_back("fps " + std::to_string(fps)); }
    bool setVFlip(bool flip) override {
        calls.push_back(flip ? "vflip 1" : "vflip 0");
        return flip;
    }
    void setAIThreshold(int threshold) override { calls.push_back("ai " + std::to_string(threshold)); }
    std::vector<std::string> calls;
};

class RecordingSettingsPort : public HubSessionPort {
public:
    using HubSessionPort::HubSessionPort;
    HubCameraSettings* hubCameraSettings() override { return &settings; }
    void setMotionDetect(bool on) override { settings.calls.push_back(on ? "motionDetect on" : "motionDetect off"); }
    void setSoundDetect(bool on) override { settings.calls.push_back(on ? "soundDetect on" : "soundDetect off"); }
    RecordedSettings settings;
};

// An account whose hub camera is 44, with a pay-plan catalogue, at a fake time.
class RecordingTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        account.updatePlanInfo(R"({"status":1,"list":[)" +
                               joined({payPlan("week_const_hd", 168), payPlan("day_const", 24),
                                       payPlan("half_const", 12), payPlan("week_hd", 168), payPlan("month_hd", 720)}) +
                               "]}");
        ASSERT_EQ(account.getPlanInfoList().size(), 5u);
        hubCamera(R"({"recording_type":1})");
        sent.clear();
    }
    // Edits the hub camera as the cloud does; `parameters` is its settings object text.
    void hubCamera(const std::string& parameters) {
        MYJson::Value edit(MYJson::objectValue);
        edit["id"] = kHubCamera;
        edit["parameters"] = parameters;
        account.getCameraData()->setCameraData(jsonToString(edit));
        ASSERT_EQ(account.getCameraInfo().iCameraId, kHubCamera);
    }
    void plans(const std::vector<std::string>& list) {
        account.setStorageSpaceData(R"({"status":1,"list":[)" + joined(list) + "]}");
    }
    void boundPlan(const std::string& did = "V91-000123") {
        strTag_Binded_Plan plan;
        plan.DID = did;
        plan.const_start = 1000;
        plan.motion_start = 2000;
        plan.end = 3000;
        plan.const_plan_id = "week_const_hd";
        plan.motion_plan_id = "month_hd";
        account.setBindedPlan(plan);
    }
    void at(int64_t now) { clock.advance(static_cast<double>(now - clock.now().tv_sec)); }
    size_t cameraPushes() const {
        size_t n = 0;
        for (const SentFrame& frame : sent) n += frame.cmd == FRAME_CMD_CAMERA_EDIT;
        return n;
    }
    FakeClock clock{1500, 0};
};

// ---- Recording type and credentials ----

TEST_F(RecordingTest, RecordingTypeStartsAtNoneAndOnlyTheThreeTextsChangeIt) {
    EXPECT_EQ(account.getRecordingType(), RecordingType::none);
    account.setRecordingType(RecordingType::b2);
    EXPECT_EQ(account.getRecordingType(), RecordingType::b2);
    account.setRecordingType(RecordingType::s3_local);
    EXPECT_EQ(account.getRecordingType(), RecordingType::s3_local);
}

TEST_F(RecordingTest, CredentialsAreKeptAsSentAndClearedTogether) {
    account.setSecretAccessKey("wJalr/K7MDENG+bPxRfi");
    account.setAccessKeyId("AKIAIOSFODNN7EXAMPLE");
    account.setS3UserName("user@example.org");
    account.setS3Region("eu-central-1");
    account.setS3Bucket("velqon-clips");
    EXPECT_EQ(account.getSecretAccessKey(), "wJalr/K7MDENG+bPxRfi");
    EXPECT_EQ(account.getAccessKeyId(), "AKIAIOSFODNN7EXAMPLE");
    EXPECT_EQ(account.getS3UserName(), "user@example.org");
    EXPECT_EQ(account.getS3Region(), "eu-central-1");
    EXPECT_EQ(account.getS3Bucket(), "velqon-clips");
    account.clearS3UploadInfo();
    EXPECT_EQ(account.getSecretAccessKey(), "");
    EXPECT_EQ(account.getAccessKeyId(), "");
    EXPECT_EQ(account.getS3UserName(), "");
    EXPECT_EQ(account.getS3Region(), "");
    EXPECT_EQ(account.getS3Bucket(), "");
}

TEST_F(RecordingTest, CredentialsReachNeitherTheLogsNorTheSettingsFile) {
    const std::vector<std::string> secrets = {"Zq9SecretKeyValue", "AKIDKeyIdValue77", "s3-user-value-31",
                                              "region-value-xy", "bucket-value-qq"};
    LogCapture logs;
    testing::internal::CaptureStdout();
    account.setSecretAccessKey(secrets[0]);
    account.setAccessKeyId(secrets[1]);
    account.setS3UserName(secrets[2]);
    account.setS3Region(secrets[3]);
    account.setS3Bucket(secrets[4]);
    // Used as the recording paths use them, then everything saved.
    plans({storagePlan(7, kHubCamera, "week_const_hd")});
    for (int i = 0; i < 3; ++i) {
        (void)account.getSecretAccessKey();
        (void)account.getAccessKeyId();
        (void)account.getS3UserName();
        (void)account.getS3Region();
        (void)account.getS3Bucket();
        (void)account.checkCameraRecordingType(kHubCamera);
        (void)account.checkIsLocalSave();
    }
    account.saveSRCData();
    UserDefault::getInstance()->save();
    const std::string out = testing::internal::GetCapturedStdout();
    std::ifstream in(std::string(SYSTEM_WRITABLE_PATH) + UserDefault::kFileName, std::ios::binary);
    std::stringstream settings;
    settings << in.rdbuf();
    ASSERT_FALSE(settings.str().empty()) << "the settings file was saved";
    for (const std::string& secret : secrets) {
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(settings.str().find(secret), std::string::npos) << secret;
        for (const std::string& line : logs.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    for (const SentFrame& frame : sent) {
        for (const std::string& secret : secrets) EXPECT_EQ(frame.payload.find(secret), std::string::npos);
    }
}

// ---- checkCameraRecordingType with listed plans ----

struct ListedCase {
    const char* name;
    std::vector<std::string> plans;
    const char* parameters;  // the hub camera's settings
    uint32_t camera;
    bool continuous;
};

void PrintTo(const ListedCase& c, std::ostream* os) { *os << c.name; }

class ListedPlans : public RecordingTest, public ::testing::WithParamInterface<ListedCase> {};

TEST_P(ListedPlans, TheLastListedPlanDecides) {
    const ListedCase& c = GetParam();
    hubCamera(c.parameters);
    plans(c.plans);
    sent.clear();
    EXPECT_EQ(account.checkCameraRecordingType(c.camera), c.continuous);
    EXPECT_EQ(cameraPushes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Decision, ListedPlans,
    ::testing::Values(
        ListedCase{"LastOfTwoWinsEventClips",
                   {storagePlan(7, kHubCamera, "week_const_hd"), storagePlan(8, kHubCamera, "week_hd")},
                   R"({"recording_type":1})", kHubCamera, false},
        ListedCase{"LastOfTwoWinsContinuous",
                   {storagePlan(7, kHubCamera, "week_hd"), storagePlan(8, kHubCamera, "week_const_hd")},
                   R"({"recording_type":1})", kHubCamera, true},
        ListedCase{"BillingIdZeroIsNoPlan", {storagePlan(0, kOtherCamera, "week_const_hd")}, "{}", kOtherCamera,
                   false},
        ListedCase{"HubRecordingTypeZero", {storagePlan(7, kHubCamera, "week_const_hd")}, R"({"recording_type":0})",
                   kHubCamera, false},
        ListedCase{"HubRecordingTypeOne", {storagePlan(7, kHubCamera, "week_const_hd")}, R"({"recording_type":1})",
                   kHubCamera, true},
        ListedCase{"HubRecordingTypeTwo", {storagePlan(7, kHubCamera, "week_const_hd")}, R"({"recording_type":2})",
                   kHubCamera, true},
        ListedCase{"HubRecordingTypeMissing", {storagePlan(7, kHubCamera, "week_const_hd")}, R"({"is_live":1})",
                   kHubCamera, false},
        ListedCase{"HubSettingsNotJson", {storagePlan(7, kHubCamera, "week_const_hd")}, "{broken", kHubCamera, false},
        ListedCase{"HubRecordingTypeAsText", {storagePlan(7, kHubCamera, "week_const_hd")},
                   R"({"recording_type":"1"})", kHubCamera, false},
        ListedCase{"HubEventPlan", {storagePlan(7, kHubCamera, "week_hd")}, R"({"recording_type":1})", kHubCamera,
                   false},
        ListedCase{"OtherCameraIgnoresHubSettings", {storagePlan(7, kOtherCamera, "week_const_hd")},
                   R"({"recording_type":0})", kOtherCamera, true},
        ListedCase{"OtherCameraEventPlan", {storagePlan(7, kOtherCamera, "week_hd")}, R"({"recording_type":1})",
                   kOtherCamera, false},
        ListedCase{"OtherCameraWithoutPlan", {storagePlan(7, kHubCamera, "week_const_hd")}, R"({"recording_type":1})",
                   kOtherCamera, false}),
    [](const ::testing::TestParamInfo<ListedCase>& info) { return std::string(info.param.name); });

// ---- The hub camera under end-to-end encrypted storage ----

struct WindowCase {
    const char* name;
    int64_t now;
    bool continuous;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class EncryptedWindows : public RecordingTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(EncryptedWindows, TheBoundPlansWindowDecides) {
    boundPlan();
    hubCamera(R"({"e2ee_storage":true,"recording_type":1})");
    sent.clear();
    at(GetParam().now);
    EXPECT_EQ(account.checkCameraRecordingType(kHubCamera), GetParam().continuous);
    EXPECT_FALSE(account.checkCameraRecordingType(kOtherCamera));
    EXPECT_EQ(cameraPushes(), 0u);
    if (GetParam().now == 3000) {
        EXPECT_TRUE(account.checkE2EERecordingType());
    }
}

INSTANTIATE_TEST_SUITE_P(Seconds, EncryptedWindows,
                         ::testing::Values(WindowCase{"AtConstStart", 1000, false},
                                           WindowCase{"FirstContinuous", 1001, true},
                                           WindowCase{"LastContinuous", 1999, true},
                                           WindowCase{"AtMotionStart", 2000, false},
                                           WindowCase{"LastMotion", 2999, false}, WindowCase{"AtEnd", 3000, false}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST_F(RecordingTest, EncryptedStorageWithRecordingTypeZeroRecordsEvents) {
    boundPlan();
    hubCamera(R"({"e2ee_storage":true,"recording_type":0})");
    at(1500);
    EXPECT_FALSE(account.checkCameraRecordingType(kHubCamera));
}

TEST_F(RecordingTest, TheSwitchToEncryptedStoragePushesOnceAndAnswersInTheSameCall) {
    boundPlan();
    at(1500);
    ASSERT_FALSE(account.getCameraData()->getE2eeStorage());
    EXPECT_TRUE(account.checkCameraRecordingType(kHubCamera));
    EXPECT_TRUE(account.getCameraData()->getE2eeStorage());
    EXPECT_EQ(cameraPushes(), 1u);
    const MYJson::Value pushed = jsonFromString(sent.back().payload);
    const MYJson::Value parameters = jsonFromString(pushed["parameters"].asString());
    EXPECT_TRUE(parameters["e2ee_storage"].asBool());
    EXPECT_EQ(parameters["recording_type"].asInt(), 1);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(account.checkCameraRecordingType(kHubCamera));
    at(2500);
    EXPECT_FALSE(account.checkCameraRecordingType(kHubCamera));
    EXPECT_EQ(cameraPushes(), 1u);
}

struct NoSwitchCase {
    const char* name;
    const char* did;
    const char* parameters;
    bool emptyCatalogue;
};

void PrintTo(const NoSwitchCase& c, std::ostream* os) { *os << c.name; }

class NoSwitch : public RecordingTest, public ::testing::WithParamInterface<NoSwitchCase> {};

TEST_P(NoSwitch, NothingIsSwitchedAndTheAnswerIsEventClips) {
    const NoSwitchCase& c = GetParam();
    if (c.emptyCatalogue) account.getLists().setPlanInfos({});
    boundPlan(c.did);
    hubCamera(c.parameters);
    sent.clear();
    at(1500);
    EXPECT_FALSE(account.checkCameraRecordingType(kHubCamera));
    EXPECT_FALSE(account.getCameraData()->getE2eeStorage());
    EXPECT_EQ(cameraPushes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, NoSwitch,
    ::testing::Values(NoSwitchCase{"EmptyDid", "", R"({"recording_type":1})", false},
                      NoSwitchCase{"LocalSaving", "V91-000123", R"({"recording_type":1,"video_save_local":1})", false},
                      NoSwitchCase{"EmptyCatalogue", "V91-000123", R"({"recording_type":1})", true}),
    [](const ::testing::TestParamInfo<NoSwitchCase>& info) { return std::string(info.param.name); });

TEST_F(RecordingTest, AListedPlanOfTheHubCameraIsNeverSwitched) {
    boundPlan();
    plans({storagePlan(7, kHubCamera, "week_hd")});
    sent.clear();
    at(1500);
    EXPECT_FALSE(account.checkCameraRecordingType(kHubCamera));
    EXPECT_FALSE(account.getCameraData()->getE2eeStorage());
    EXPECT_EQ(cameraPushes(), 0u);
}

TEST_F(RecordingTest, EightThreadsAtOnceSwitchOnceAndAgree) {
    boundPlan();
    at(1500);
    std::atomic<int> ready{0};
    std::atomic<int> continuous{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < 8) std::this_thread::yield();
            for (int i = 0; i < 20; ++i) continuous += account.checkCameraRecordingType(kHubCamera) ? 1 : 0;
            (void)account.checkIsLocalSave();
            (void)account.checkDefaultRecordingType();
        });
    }
    // The core thread reads the record meanwhile.
    for (int i = 0; i < 50; ++i) (void)account.getCameraInfo();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(cameraPushes(), 1u);
    EXPECT_EQ(continuous.load(), 160);
}

// ---- checkIsLocalSave and checkDefaultRecordingType ----

struct HubCase {
    const char* name;
    std::vector<std::string> plans;
    const char* parameters;
    bool bound;  // a bound plan whose window holds (continuous at 1500)
    bool localSave;
    bool defaultContinuous;
};

void PrintTo(const HubCase& c, std::ostream* os) { *os << c.name; }

class HubDecisions : public RecordingTest, public ::testing::WithParamInterface<HubCase> {};

TEST_P(HubDecisions, LocalSaveAndDefault) {
    const HubCase& c = GetParam();
    if (c.bound) boundPlan();
    hubCamera(c.parameters);
    plans(c.plans);
    at(c.bound ? 2500 : 1500);
    EXPECT_EQ(account.checkIsLocalSave(), c.localSave);
    EXPECT_EQ(account.checkDefaultRecordingType(), c.defaultContinuous);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, HubDecisions,
    ::testing::Values(
        HubCase{"LocalSavingWithoutPlan", {}, R"({"video_save_local":1,"recording_type":0})", false, true, true},
        HubCase{"NoPlanAtAll", {}, R"({"recording_type":2})", false, false, true},
        HubCase{"ListedPlanRecordingTypeTwo", {storagePlan(7, kHubCamera, "week_hd")}, R"({"recording_type":2})",
                false, true, false},
        HubCase{"ListedPlanRecordingTypeOne", {storagePlan(7, kHubCamera, "week_const_hd")},
                R"({"recording_type":1})", false, false, true},
        HubCase{"OtherCamerasPlanOnly", {storagePlan(7, kOtherCamera, "week_hd")}, R"({"recording_type":2})", false,
                false, true},
        HubCase{"BoundPlanRecordingTypeTwo", {}, R"({"e2ee_storage":true,"recording_type":2})", true, true, false},
        HubCase{"BoundPlanRecordingTypeOne", {}, R"({"e2ee_storage":true,"recording_type":1})", true, false, false}),
    [](const ::testing::TestParamInfo<HubCase>& info) { return std::string(info.param.name); });

// ---- The hub camera's settings applied to the pipeline ----

struct ParametersCase {
    const char* name;
    const char* parameters;
    std::vector<std::string> calls;  // after the two detection switches
};

void PrintTo(const ParametersCase& c, std::ostream* os) { *os << c.name; }

class CameraParameters : public RecordingTest, public ::testing::WithParamInterface<ParametersCase> {
protected:
    void SetUp() override {
        RecordingTest::SetUp();
        recorder = std::make_unique<RecordingSettingsPort>(account, reports, ApplicationHooks{});
        account.setSignInPort(recorder.get());
    }
    void TearDown() override {
        account.setSignInPort(port.get());
        RecordingTest::TearDown();
    }
    std::unique_ptr<RecordingSettingsPort> recorder;
};

TEST_P(CameraParameters, CallsInOrder) {
    const ParametersCase& c = GetParam();
    hubCamera(c.parameters);
    account.setCameraParameters();
    std::vector<std::string> expected = {"motionDetect on", "soundDetect on"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(recorder->settings.calls, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CameraParameters,
    ::testing::Values(
        ParametersCase{"NoBandwidthNoSizes", "{}", {"sound 0", "motion 0", "fps 10", "bitrate 128"}},
        ParametersCase{"NotJson", "{broken", {"sound 0", "motion 0", "fps 10", "bitrate 128"}},
        ParametersCase{"SizesWalkToTheFirstUpTo720",
                       R"({"video_bandwidth":0,"cameraVideoSizes":["1920:1080","1280:720","640:360"]})",
                       {"sound 0", "motion 0", "resolution 1280:720 0", "fps 10", "bitrate 128"}},
        ParametersCase{"Only1080", R"({"cameraVideoSizes":["1920:1080"]})",
                       {"sound 0", "motion 0", "fps 10", "bitrate 128"}},
        ParametersCase{"XAndThreeNumbersPassedOver", R"({"cameraVideoSizes":["1280x720","640:360:1","640:360"]})",
                       {"sound 0", "motion 0", "resolution 640:360 0", "fps 10", "bitrate 128"}},
        ParametersCase{"LevelOne", R"({"video_level":1})", {"sound 0", "motion 0", "fps 10", "bitrate 384"}},
        ParametersCase{"LevelTwo", R"({"video_level":2})", {"sound 0", "motion 0", "fps 10", "bitrate 1024"}},
        ParametersCase{"LevelThree", R"({"video_level":3})", {"sound 0", "motion 0", "fps 10"}},
        ParametersCase{"ExplicitBitrateOutOfRange",
                       R"({"video_bandwidth":1,"video_size":"1280:720","video_quality":2,"video_bitrate":99})",
                       {"sound 0", "motion 0", "resolution 1280:720 2", "bitrate 256"}},
        ParametersCase{"ExplicitBitrateNegative", R"({"video_bandwidth":1,"video_size":"1280:720","video_bitrate":-1})",
                       {"sound 0", "motion 0", "resolution 1280:720 0", "bitrate 256"}},
        ParametersCase{"ExplicitBitrateInRange",
                       R"({"video_bandwidth":1,"video_size":"1280:720","video_bitrate":2,"video_framerate":15})",
                       {"sound 0", "motion 0", "resolution 1280:720 0", "bitrate 512", "fps 15"}},
        ParametersCase{"ExplicitWithoutSize", R"({"video_bandwidth":1,"video_bitrate":1})", {"sound 0", "motion 0"}},
        ParametersCase{"NotLiveLeavesAudio", R"({"is_live":0,"has_audio":1})",
                       {"sound 0", "motion 0", "fps 10", "bitrate 128"}},
        ParametersCase{"LiveWithAudio", R"({"is_live":1,"has_audio":1,"sound_sensitivity":3,"motion_sensitivity":6})",
                       {"audio on", "sound 3", "motion 6", "fps 10", "bitrate 128"}},
        ParametersCase{"LiveWithoutAudio", R"({"is_live":1,"has_audio":2})",
                       {"audio off", "sound 0", "motion 0", "fps 10", "bitrate 128"}},
        ParametersCase{"DetectionOnEvenWhenOff", R"({"motion_detect":0,"sound_detect":0})",
                       {"sound 0", "motion 0", "fps 10", "bitrate 128"}},
        ParametersCase{"FlipAndThreshold", R"({"IsOvertrunCamera":true,"ai_threshold":70})",
                       {"sound 0", "motion 0", "fps 10", "bitrate 128", "vflip 1", "ai 70"}}),
    [](const ::testing::TestParamInfo<ParametersCase>& info) { return std::string(info.param.name); });

// ---- checkCameraFaceType and getAlertTypeById ----

struct FaceCase {
    const char* name;
    std::vector<std::string> plans;
    bool aiMotion;
    const char* parameters;
    int32_t kind;
};

void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.name; }

class FaceType : public RecordingTest, public ::testing::WithParamInterface<FaceCase> {};

TEST_P(FaceType, Kind) {
    const FaceCase& c = GetParam();
    hubCamera(c.parameters);
    plans(c.plans);
    account.getCameraData()->setAiMotionDetect(c.aiMotion);
    EXPECT_EQ(account.checkCameraFaceType(), c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaceType,
    ::testing::Values(FaceCase{"NoPlan", {}, true, R"({"notification":3})", 0},
                      FaceCase{"TwelveHourContinuous", {storagePlan(7, kHubCamera, "half_const")}, true,
                               R"({"notification":3})", 0},
                      FaceCase{"DayNotContinuous", {storagePlan(7, kHubCamera, "month_hd")}, true,
                               R"({"notification":3})", 0},
                      FaceCase{"AiMotionOff", {storagePlan(7, kHubCamera, "day_const")}, false,
                               R"({"notification":3})", 0},
                      FaceCase{"NotAlerting", {storagePlan(7, kHubCamera, "day_const")}, true,
                               R"({"notification":2,"alarm_mode":0})", 0},
                      FaceCase{"NotificationThree", {storagePlan(7, kHubCamera, "day_const")}, true,
                               R"({"notification":3})", 1},
                      FaceCase{"AlarmModeFour", {storagePlan(7, kHubCamera, "week_const_hd")}, true,
                               R"({"notification":0,"alarm_mode":4})", 1},
                      FaceCase{"SettingsNotJson", {storagePlan(7, kHubCamera, "day_const")}, true, "{broken", 0}),
    [](const ::testing::TestParamInfo<FaceCase>& info) { return std::string(info.param.name); });

TEST_F(RecordingTest, AlertTypeComesFromTheHubsCameraListOnly) {
    account.setHubInfo(R"({"hubInfo":{"id":6,"name":"Hall","addr_id":900}})");
    MYJson::Value list(MYJson::arrayValue);
    for (const auto& [id, hub, parameters] : {std::tuple{101u, 6, R"({"alarm_mode":3})"},
                                              std::tuple{102u, 7, R"({"alarm_mode":4})"},
                                              std::tuple{103u, 6, "{broken"}, std::tuple{104u, 6, "{}"}}) {
        MYJson::Value camera(MYJson::objectValue);
        camera["id"] = id;
        camera["hub_id"] = hub;
        camera["type"] = 2;
        camera["parameters"] = parameters;
        list.append(camera);
    }
    account.setCameraList(list);
    ASSERT_EQ(account.getCameraList().size(), 3u);
    EXPECT_EQ(account.getAlertTypeById(101), 3);
    EXPECT_EQ(account.getAlertTypeById(102), 0) << "another camera of the account";
    EXPECT_EQ(account.getAlertTypeById(103), 0);
    EXPECT_EQ(account.getAlertTypeById(104), 0);
    EXPECT_EQ(account.getAlertTypeById(999), 0);
}

}  // namespace
