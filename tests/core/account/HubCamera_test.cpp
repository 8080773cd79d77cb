// The hub camera: its load from a cloud reply, the cloud's edits and the pushes back,
// each pushed frame compared, as the cloud link is handed it, against a golden
// description (a JSON value, with the line feeds of the compact writer).

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/account/CameraData.h"
#include "core/foundation/JsonRead.h"
#include "tests/core/account/SessionFixture.h"
#include "tests/support/FakeClock.h"

namespace {

// The running hub's port, noting each stop of the HLS server.
class HlsWatchingPort : public HubSessionPort {
public:
    using HubSessionPort::HubSessionPort;
    // Counts first and then forwards, so the real stop still runs and a test can compare the count
    // before and after an operation.
    void stopHls() override {
        ++hlsStops;
        HubSessionPort::stopHls();
    }
    int hlsStops = 0;
};

// The prefix matters: a serial starting with R04 or R01 would make this a ring model, and the
// loaded settings would gain an "isring" key.
constexpr char kSerial[] = "V91-000123";
constexpr char kFirmware[] = "1.0.27";
constexpr uint32_t kPeerId = 77;

// The cloud's record of the hub camera, as the sign-in and hub-info replies carry it.
const char kCloudCamera[] = R"({"id":44,"name":"Hall","username":"admin","password":"secret1",
    "parameters":"{\"is_live\":1}\n","addr_id":900,"ip_address":"10.0.0.9","rtsp_port":10554,
    "http_port":80,"hub_id":6,"mac_address":"00:11"})";

// What the load of kCloudCamera pushes (its "parameters" as an object here).
const char kLoadedCamera[] = R"({"id":44,"cameraId":44,"name":"Hall","username":"admin","password":"secret1",
    "addr_id":900,"ip_address":"127.0.0.1","rtsp_port":554,"http_port":8088,"hub_id":6,"mac_address":"00:11"})";
// The cloud settings hold just "is_live", so the rest is filled in by the load. The sizes follow
// from the 1920 by 1080 given in SetUp, and the first of them is also "video_size". "ntsc_pal" is
// 2 because there is no standard file, and "e2ee_storage" is null because it was read while
// absent.
const char kLoadedParameters[] = R"({"is_live":1,"notification":1,"alarm_mode":1,
    "ai_motionDetect":true,"ai_staticDetect":false,"ai_motion_Person":true,"ai_motion_Vehicle":true,
    "ai_motion_Animal":true,"ai_faceRecognition":true,"is_rtsp":true,"is_hls":true,"ntsc_pal":2,
    "firmware":"1.0.27","serial_number":"V91-000123","video_save_local":0,"e2ee_storage":null,"peerId":77,
    "cameraVideoSizes":["1920:1080","1280:720","720:576","368:288"],"video_size":"1920:1080","video_quality":0,
    "video_framerate":9,"video_bitrate":4})";

// An empty text stands for an empty object, so a test case can leave a patch as "" to mean that
// nothing differs.
MYJson::Value json(const std::string& text) { return jsonFromString(text.empty() ? "{}" : text); }

// `base` with the members of `patch` laid over it; a member whose value is the text "-"
// is removed instead.
MYJson::Value patched(MYJson::Value base, const std::string& patch) {
    const MYJson::Value changes = json(patch);
    for (const std::string& key : changes.getMemberNames()) {
        // Removal needs a marker of its own because null is a value the descriptions really hold:
        // {"name":null} expects the key with null, {"name":"-"} expects no key.
        if (changes[key].isString() && changes[key].asString() == "-") {
            base.removeMember(key);
        } else {
            // Replaces the whole value without merging deeper levels: a patch of
            // {"cameraVideoSizes":[]} leaves an empty list, not the four sizes of the base.
            base[key] = changes[key];
        }
    }
    return base;
}

// A description as a test states it: camera members and the parameters object apart.
struct Golden {
    // Kept without a "parameters" member, since expectDescription() takes that member out before
    // it compares.
    MYJson::Value camera;
    MYJson::Value parameters;
};

// Without arguments this is what loading kCloudCamera pushes. Each patch names only the
// differences, for instance golden("", R"({"is_live":0})") for a camera that was switched off.
Golden golden(const std::string& cameraPatch = "", const std::string& parametersPatch = "") {
    return {patched(json(kLoadedCamera), cameraPatch), patched(json(kLoadedParameters), parametersPatch)};
}

// Checks a description text against the golden one: both texts, the outer and the
// embedded "parameters", end with one line feed, and the values are equal.
void expectDescription(const std::string& text, const Golden& want) {
    // The ASSERTs guard the steps after them, as back() on an empty text is undefined. A failed
    // ASSERT leaves only this helper, so the caller's later checks still run.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << text;
    MYJson::Value got = jsonFromString(text);
    ASSERT_TRUE(got.isObject()) << text;
    ASSERT_TRUE(got["parameters"].isString()) << text;
    // The settings travel as JSON text inside a JSON string, so they need a second parse before
    // they can be compared.
    const std::string parameters = got["parameters"].asString();
    ASSERT_FALSE(parameters.empty());
    EXPECT_EQ(parameters.back(), '\n');
    // Compared as parsed values, so key order and spacing do not matter; the line feeds were
    // checked apart for that reason.
    EXPECT_EQ(jsonFromString(parameters), want.parameters) << parameters;
    // Must come after the settings were copied out. What remains is the outer object alone, which
    // is the form `want.camera` has.
    got.removeMember("parameters");
    EXPECT_EQ(got, want.camera) << text;
}

// Runs an account whose sign-in port counts HLS stops and whose link records the frames it is
// handed. Tests load a cloud record, act on the camera, and then compare the recorded edits, the
// stored description and the record with golden values.
class HubCameraTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The watching port takes the place of the base fixture's port before the link is
        // connected, so the pushes and HLS stops of a test go through it.
        watching = std::make_unique<HlsWatchingPort>(account, reports, coreApplicationHooks());
        account.setSignInPort(watching.get());
        connectLink();
        account.setSerialNumber(kSerial);
        account.setFirmwareVersion(kFirmware);
        account.peerRegistDone(kPeerId);
        // Gives the load its list of video sizes; an account without this call pushes an empty
        // list and an empty "video_size".
        camera().setCameraSize(1920, 1080);
        standardFile = m_writable + "standard";
        // Points the camera at a file in the test's writable folder, because the default is an
        // absolute path on the board.
        camera().setVideoStandardFile(standardFile);
        // Comes last, so that whatever the set-up itself sent is not counted as a push of the
        // test.
        sent.clear();
    }
    void TearDown() override {
        // The account was given a raw pointer to the watching port, so the base fixture's port has
        // to be back in place before reset() destroys it. Swapping the two lines would leave the
        // account with a dangling pointer.
        account.setSignInPort(port.get());
        watching.reset();
        SessionTest::TearDown();
    }

    CameraData& camera() { return *account.getCameraData(); }
    // The camera edits handed to the link, in order.
    std::vector<SentFrame> edits() const {
        std::vector<SentFrame> out;
        for (const SentFrame& f : sent) {
            // Both commands are kept because switching the camera on or off sends one of each.
            // Frames with other commands are ignored, so they cannot upset the push counts.
            if (f.cmd == FRAME_CMD_CAMERA_EDIT || f.cmd == FRAME_CMD_CAMERA_LIVE_STATE) out.push_back(f);
        }
        return out;
    }
    // Loads the cloud record `cameraInfo` (kCloudCamera by default) and forgets its push.
    void load(const std::string& cameraInfo = kCloudCamera) {
        // Goes through the same entry as a cloud reply, so the HLS stops and the switches change
        // as they would for a real load. Tests that examine the load's own push call
        // setCameraInfo() directly, since the push is cleared here.
        camera().setCameraInfo(R"({"status":1,"cameraInfo":)" + cameraInfo + "}");
        sent.clear();
    }
    // The one push of an operation: a camera edit to the server, AES, a request.
    void expectOnePush(const Golden& want) {
        // A live-state frame counts too, so an operation that sent one beside its edit would fail
        // here. The size is asserted before the first element is read.
        const std::vector<SentFrame> frames = edits();
        ASSERT_EQ(frames.size(), 1u);
        expectServerEdit(frames[0], want);
    }
    static void expectServerEdit(const SentFrame& frame, const Golden& want) {
        EXPECT_EQ(frame.cmd, FRAME_CMD_CAMERA_EDIT);
        EXPECT_EQ(frame.type, FRAME_CMD_REQ);
        EXPECT_EQ(frame.mode, FRAME_ENCRYPT_AES);
        EXPECT_EQ(frame.dest, FRAME_DEST_SERVER);
        expectDescription(frame.payload, want);
    }
    // The golden description without "cameraId", as a load or an edit stores it.
    static Golden stored(Golden want) {
        // `want` is a copy, so the caller can go on using its golden value with "cameraId" still
        // in it.
        want.camera.removeMember("cameraId");
        return want;
    }
    // Reads in binary so that the text is compared byte for byte. A file that cannot be opened
    // gives an empty text.
    std::string standardFileText() const {
        std::ifstream in(standardFile, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Owned here while the account holds only a pointer to it, hence the order in TearDown().
    std::unique_ptr<HlsWatchingPort> watching;
    std::string standardFile;
};

// ---- The load ----

struct LoadCase {
    const char* name;
    std::string cameraPatch;      // over kCloudCamera
    std::string parameters;       // the cloud's settings text
    std::string overrideInfo;     // laid over the description
    // 554 is the camera's own default and makes the test skip setRtspPort(); another value, 0
    // included, is set before the load.
    int32_t rtspPort;             // the port the hub advertises
    const char* standard;         // the video-standard file's text; null: no file
    std::string pushedCamera;     // over kLoadedCamera
    std::string pushedParameters; // over kLoadedParameters
    // Looks at the record and the getters, which can differ from the pushed description. Left null
    // where the description says enough.
    std::function<void(const strTag_Camera_Info&, CameraData&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LoadCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class HubCameraLoad : public HubCameraTest, public ::testing::WithParamInterface<LoadCase> {};

// Prepares the standard file, the override and the port, loads one patched cloud reply, and then
// checks three results: the single push, the stored description and the record.
TEST_P(HubCameraLoad, PushesTheGoldenDescriptionAndStoresItWithoutTheCameraId) {
    const LoadCase& c = GetParam();
    // Tests the pointer and not the text, so that "" still creates an empty file, which is a
    // different case from having no file. The temporary stream closes the file at the end of the
    // statement, before the load reads it.
    if (c.standard) std::ofstream(standardFile, std::ios::binary) << c.standard;
    camera().setOverrideInfo(c.overrideInfo);
    // Setting a port pushes a camera edit by itself, which is why `sent` is cleared before the
    // load below.
    if (c.rtspPort != 554) camera().setRtspPort(c.rtspPort);
    MYJson::Value cloud = patched(json(kCloudCamera), c.cameraPatch);
    // Assigned as a string value, so the writer does the escaping. It comes after the patch and
    // replaces any "parameters" given there; an empty text leaves the patched value alone.
    if (!c.parameters.empty()) cloud["parameters"] = c.parameters;
    sent.clear();

    camera().setCameraInfo(R"({"cameraInfo":)" + jsonToString(cloud) + "}");

    const Golden want = golden(c.pushedCamera, c.pushedParameters);
    expectOnePush(want);
    // The push carries "cameraId" but the stored description does not, so the two are compared
    // with different golden values.
    expectDescription(camera().getCameraData(), stored(want));
    const strTag_Camera_Info record = camera().getCameraInfo();
    // The record's settings are the pushed ones, line feed and all.
    EXPECT_EQ(record.strParameters, jsonFromString(edits()[0].payload)["parameters"].asString());
    if (c.check) c.check(record, camera());
}

// The record as the cloud sent it, beside the hub's own values in the description.
void cloudRecord(const strTag_Camera_Info& r, CameraData& camera) {
    EXPECT_EQ(r.iCameraId, 44u);
    EXPECT_EQ(r.strName, "Hall");
    EXPECT_EQ(r.strUserName, "admin");
    EXPECT_EQ(r.strPassword, "secret1");
    EXPECT_EQ(r.iAddrId, 900);
    EXPECT_EQ(r.strIpAddress, "10.0.0.9");
    EXPECT_EQ(r.iRtspPort, 10554);
    EXPECT_EQ(r.iHttpPort, 8088);
    EXPECT_EQ(r.iHubId, 6);
    // The cloud settings name neither motion nor sound detection, so an absent key counts as on
    // for both.
    EXPECT_TRUE(r.bIsLive && r.bIsMotionDetect && r.bIsSoundDetect && r.bIsRtsp && r.bIsHls);
    // Without a standard file the load settles on 2. A file gives 1 for "PAL\n", but "pal", "
    // NTSC" and an empty file all give 2.
    EXPECT_EQ(camera.getNtscPal(), 2);
    EXPECT_FALSE(camera.getVideoSaveLocal());
    EXPECT_FALSE(camera.getE2eeStorage());
    EXPECT_EQ(camera.getAlertType(), 1);
}

void defaultSwitches(const strTag_Camera_Info&, CameraData& camera) {
    // Gathered into one vector so that a failure shows the six switches together. Static detection
    // is the one that is off by default.
    const std::vector<bool> ai = {camera.getAiMotionDetect(),  camera.getAiStaticDetect(),
                                  camera.getAiMotionPerson(),  camera.getAiMotionVehicle(),
                                  camera.getAiMotionAnimal(),  camera.getAiFaceRecognition()};
    EXPECT_EQ(ai, (std::vector<bool>{true, false, true, true, true, true}));
}

// Each row states only what differs from a plain load of kCloudCamera. Some values are corrected
// on the way: "notification" 4 becomes 1 while 3 stays, and "alarm_mode" 4 becomes 1 while 2
// stays. Settings that already carry a video size and frame rate keep them and gain no quality or
// bit rate, hence the two "-" marks in that row. A stale size list is replaced by the hub's own.
INSTANTIATE_TEST_SUITE_P(
    Replies, HubCameraLoad,
    ::testing::Values(
        LoadCase{"CloudRecordWithHttpPort80", "", "", "", 554, nullptr, "", "",
                 [](const strTag_Camera_Info& r, CameraData& c) {
                     cloudRecord(r, c);
                     defaultSwitches(r, c);
                 }},
        LoadCase{"NoHttpPortStill8088", R"({"http_port":"-"})", "", "", 554, nullptr, "", "",
                 [](const strTag_Camera_Info& r, CameraData&) { EXPECT_EQ(r.iHttpPort, 8088); }},
        LoadCase{"Notification4Becomes1AlarmMode2Kept", "", R"({"is_live":1,"notification":4,"alarm_mode":2})", "",
                 554, nullptr, "", R"({"notification":1,"alarm_mode":2})",
                 [](const strTag_Camera_Info&, CameraData& c) { EXPECT_EQ(c.getAlertType(), 2); }},
        LoadCase{"AlarmMode4Becomes1Notification3Kept", "", R"({"is_live":1,"notification":3,"alarm_mode":4})", "",
                 554, nullptr, "", R"({"notification":3,"alarm_mode":1})", nullptr},
        LoadCase{"AiKeysGivenAreKept", "",
                 R"({"is_live":1,"ai_motionDetect":false,"ai_staticDetect":true,"ai_faceRecognition":0})", "", 554,
                 nullptr, "", R"({"ai_motionDetect":false,"ai_staticDetect":true,"ai_faceRecognition":0})",
                 [](const strTag_Camera_Info&, CameraData& c) {
                     EXPECT_FALSE(c.getAiMotionDetect());
                     EXPECT_TRUE(c.getAiStaticDetect());
                     // This key was not in the settings, so it falls back to its default although
                     // its neighbours were given.
                     EXPECT_TRUE(c.getAiMotionPerson());
                     // A numeric 0 reads as false here, while the pushed settings keep it as the
                     // number 0.
                     EXPECT_FALSE(c.getAiFaceRecognition());
                 }},
        LoadCase{"VideoSaveLocal5Kept", "", R"({"is_live":1,"video_save_local":5})", "", 554, nullptr, "",
                 R"({"video_save_local":5})",
                 [](const strTag_Camera_Info&, CameraData& c) { EXPECT_TRUE(c.getVideoSaveLocal()); }},
        LoadCase{"IsHlsFalse", "", R"({"is_live":1,"is_hls":false,"is_rtsp":false})", "", 554, nullptr, "",
                 R"({"is_hls":false,"is_rtsp":false})",
                 [](const strTag_Camera_Info& r, CameraData&) { EXPECT_FALSE(r.bIsHls || r.bIsRtsp); }},
        LoadCase{"E2eeStorageAndDetectionOff", "",
                 R"({"is_live":0,"e2ee_storage":true,"motion_detect":0,"sound_detect":2})", "", 554, nullptr, "",
                 R"({"is_live":0,"e2ee_storage":true,"motion_detect":0,"sound_detect":2})",
                 [](const strTag_Camera_Info& r, CameraData& c) {
                     EXPECT_TRUE(c.getE2eeStorage());
                     // A "sound_detect" of 2 reads as off just as a "motion_detect" of 0 does; the
                     // push carries both numbers unchanged.
                     EXPECT_FALSE(r.bIsLive || r.bIsMotionDetect || r.bIsSoundDetect);
                 }},
        LoadCase{"OverrideWithoutAlarmModePushes1", "", R"({"is_live":1,"alarm_mode":2})",
                 R"({"name":"Porch","is_live":0,"motion_detect":0,"recording":"always"})", 554, nullptr,
                 R"({"name":"Porch"})",
                 R"({"is_live":0,"motion_detect":0,"recording":"always","alarm_mode":1,"has_audio":null,
                     "video_save_local":null,"motion_sensitivity":null,"sound_sensitivity":null,"sound_detect":null,
                     "non_rtsp":null,"sensor_type":null})",
                 [](const strTag_Camera_Info& r, CameraData& c) {
                     // The override changes the description alone: the push says "Porch" with
                     // "is_live" 0, while the record keeps the cloud's name and live state. Keys
                     // that the override lacks are copied as null, except "alarm_mode", which
                     // becomes 1 in place of the cloud's 2.
                     EXPECT_EQ(r.strName, "Hall");
                     EXPECT_TRUE(r.bIsLive && r.bIsMotionDetect);
                     EXPECT_FALSE(c.getVideoSaveLocal());
                 }},
        LoadCase{"OverrideNotAnObjectCopiesNulls", "", "", "[1,2]", 554, nullptr, R"({"name":null})",
                 R"({"is_live":null,"motion_detect":null,"recording":null,"has_audio":null,
                     "video_save_local":null,"motion_sensitivity":null,"sound_sensitivity":null,"sound_detect":null,
                     "non_rtsp":null,"sensor_type":null})",
                 nullptr},
        LoadCase{"RtspPort0KeepsTheCloudsPort", "", "", "", 0, nullptr, R"({"rtsp_port":10554})", "",
                 [](const strTag_Camera_Info&, CameraData& c) { EXPECT_EQ(c.getRtspPort(), 0); }},
        LoadCase{"RtspPort8554", "", "", "", 8554, nullptr, R"({"rtsp_port":8554})", "", nullptr},
        LoadCase{"VideoSizeAndFramerateGiven", "", R"({"is_live":1,"video_size":"720:576","video_framerate":15})",
                 "", 554, nullptr, "",
                 R"({"video_size":"720:576","video_framerate":15,"video_quality":"-","video_bitrate":"-"})", nullptr},
        LoadCase{"StaleVideoSizesReplaced", "", R"({"is_live":1,"cameraVideoSizes":["1:1","2:2","3:3","4:4","5:5"]})",
                 "", 554, nullptr, "", "", nullptr},
        LoadCase{"KeysReadWhileAbsentArePushedAsNull",
                 R"({"name":"-","username":"-","addr_id":"-","hub_id":"-","ip_address":"-","rtsp_port":"-"})", "{}", "",
                 554, nullptr, R"({"name":null,"username":null,"addr_id":null,"hub_id":null})",
                 R"({"is_live":null})",
                 [](const strTag_Camera_Info& r, CameraData&) {
                     // Keys absent from the reply are pushed as null, but the record turns them
                     // into an empty text or 0.
                     EXPECT_EQ(r.strName, "");
                     EXPECT_EQ(r.iAddrId, 0);
                     EXPECT_EQ(r.strIpAddress, "");
                     // Unlike motion and sound detection, an absent "is_live" counts as off.
                     EXPECT_FALSE(r.bIsLive);
                 }},
        LoadCase{"SettingsNotJsonLoadAsNone", "", "is_live=1", "", 554, nullptr, "", R"({"is_live":null})",
                 [](const strTag_Camera_Info& r, CameraData&) { EXPECT_FALSE(r.bIsLive); }},
        LoadCase{"WrongTypesReadLeniently", R"({"id":"44","name":5,"parameters":{"is_live":1},"hub_id":[1]})", "", "",
                 554, nullptr, R"({"id":"44","cameraId":0,"name":5,"hub_id":[1]})", R"({"is_live":null})",
                 [](const strTag_Camera_Info& r, CameraData&) {
                     // An id given as text is not converted: the record and the pushed "cameraId"
                     // are 0, while "id" goes out as the text "44" again.
                     EXPECT_EQ(r.iCameraId, 0u);
                     // The other direction does convert, so the number 5 becomes the text "5". An
                     // array where a number belongs reads as 0.
                     EXPECT_EQ(r.strName, "5");
                     EXPECT_EQ(r.iHubId, 0);
                 }},
        LoadCase{"PalStandard", "", "", "", 554, "PAL\n", "", R"({"ntsc_pal":1})",
                 [](const strTag_Camera_Info&, CameraData& c) { EXPECT_EQ(c.getNtscPal(), 1); }},
        LoadCase{"NtscStandard", "", "", "", 554, "  NTSC", "", "", nullptr},
        LoadCase{"LowerCasePalIsNtsc", "", "", "", 554, "pal", "", "", nullptr},
        LoadCase{"EmptyStandardFileIsNtsc", "", "", "", 554, "", "", "", nullptr}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST_F(HubCameraTest, LoadOfAnEmptyPasswordMakesTheLoginAndDrawsAFreshPasswordEachTime) {
    std::vector<std::string> passwords;
    // Two loads of the same reply, so that the passwords drawn can be compared with each other.
    for (int i = 0; i < 2; ++i) {
        camera().setCameraInfo(R"({"cameraInfo":)" + jsonToString(patched(json(kCloudCamera), R"({"password":""})")) +
                               "}");
        const strTag_Camera_Info record = camera().getCameraInfo();
        // The fixed login replaces the cloud's "admin" as well, so user name and password change
        // together.
        EXPECT_EQ(record.strUserName, "jlnrmqutq");
        ASSERT_EQ(record.strPassword.size(), 10u);
        for (char ch : record.strPassword) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << ch;
        ASSERT_EQ(edits().size(), 1u);
        // The password differs on each run, so the golden value is built from the one in the
        // record. This also shows that the record and the push carry the same password.
        expectServerEdit(edits()[0],
                         golden(R"({"username":"jlnrmqutq","password":")" + record.strPassword + "\"}", ""));
        passwords.push_back(record.strPassword);
        // Forgets this round's push; otherwise the second round would find two frames.
        sent.clear();
    }
    EXPECT_NE(passwords[0], passwords[1]);
}

TEST_F(HubCameraTest, LoadOnARingModelMarksTheSettings) {
    setSerial("R04-000777");
    // The model flag follows the serial number only once loadData() has run, so the new serial is
    // set before it.
    account.loadData();
    ASSERT_TRUE(account.getIsRingModel());
    account.setFirmwareVersion(kFirmware);
    load();
    // load() has forgotten its own push, so the frame checked here is the re-sent stored
    // description. It shows that the "isring" mark was stored and not just sent.
    camera().saveCameraInfo();
    expectOnePush(golden("", R"({"isring":"","serial_number":"R04-000777"})"));
}

TEST_F(HubCameraTest, RingModelsAreR04AndR01Only) {
    // The prefix decides, with or without a dash after it, and its case matters. One account
    // serves all rows, so R02 after R01 also shows that the flag is cleared again.
    for (const auto& [serial, ring] : std::vector<std::pair<std::string, bool>>{
             {"R04-1", true}, {"R01-1", true}, {"R02-1", false}, {"V91-000123", false}, {"R04", true}, {"r04-1", false}}) {
        setSerial(serial.c_str());
        account.loadData();
        EXPECT_EQ(account.getIsRingModel(), ring) << serial;
    }
}

TEST_F(HubCameraTest, HlsOffStopsTheHlsServerOnLoadsAndEditsOnly) {
    // These settings hold nothing but "is_hls", and its false value causes the first stop.
    load(jsonToString(patched(json(kCloudCamera), R"({"parameters":"{\"is_hls\":false}"})")));
    EXPECT_EQ(watching->hlsStops, 1);
    // Here "is_hls" is absent and defaults to true, and the edit after it says true, so the count
    // stays at 1.
    load();
    camera().setCameraData(R"({"cameraId":44,"parameters":"{\"is_hls\":true}"})");
    EXPECT_EQ(watching->hlsStops, 1);
    // The number 0 counts as false and stops the server a second time.
    camera().setCameraData(R"({"cameraId":44,"parameters":"{\"is_hls\":0}"})");
    EXPECT_EQ(watching->hlsStops, 2);
}

// Nothing changes and nothing is sent unless the reply has a "cameraInfo" object.
TEST_F(HubCameraTest, ReplyWithoutACameraObjectChangesNothing) {
    load();
    const strTag_Camera_Info before = camera().getCameraInfo();
    const std::string description = camera().getCameraData();
    // Where a reply carries a camera, its id is 45, so a wrongly accepted one would show in the
    // record. JSON text in "cameraInfo" is not parsed further, and an array around the reply is
    // not searched.
    for (const char* reply : {R"({"status":1})", "not json", R"({"cameraInfo":"{\"id\":45}"})", R"({"cameraInfo":[1]})",
                              R"([{"cameraInfo":{"id":45}}])", R"({"cameraInfo":null})", ""}) {
        camera().setCameraInfo(std::string(reply));
        EXPECT_EQ(camera().getCameraInfo(), before) << reply;
        EXPECT_EQ(camera().getCameraData(), description) << reply;
    }
    EXPECT_TRUE(edits().empty());
}

TEST_F(HubCameraTest, LoadWithoutVideoSizesPushesAnEmptyFirstSize) {
    // A second account that has had no setCameraSize() call. It is given the fixture's port, and
    // its push is read from the same `sent`.
    FreshAccount bare;
    bare.setSignInPort(watching.get());
    bare.setSerialNumber(kSerial);
    bare.setFirmwareVersion(kFirmware);
    bare.peerRegistDone(kPeerId);
    bare.getCameraData()->setVideoStandardFile(standardFile);
    bare.getCameraData()->setCameraInfo(R"({"cameraInfo":)" + std::string(kCloudCamera) + "}");
    expectOnePush(golden("", R"({"cameraVideoSizes":[],"video_size":""})"));
    EXPECT_EQ(bare.getCameraData()->getCameraSize(), "");
}

TEST_F(HubCameraTest, BeforeAnyLoadTheRecordIsEmptyAndTheSwitchesHoldTheirDefaults) {
    EXPECT_EQ(camera().getCameraInfo().iCameraId, 0u);
    EXPECT_EQ(camera().getCameraData(), "");
    // 0 means that neither standard has been chosen yet; a load replaces it with 1 or 2.
    EXPECT_EQ(camera().getNtscPal(), 0);
    EXPECT_EQ(camera().getRtspPort(), 554);
    EXPECT_EQ(camera().getAlertType(), 0);
    EXPECT_FALSE(camera().getIsGoogleDrive());
    defaultSwitches(camera().getCameraInfo(), camera());
    EXPECT_EQ(camera().getVideoStandardFile(), standardFile);
    // A separate object is needed to see the default path, because SetUp() has already redirected
    // the fixture's camera.
    EXPECT_EQ(CameraData(&account).getVideoStandardFile(), "/mnt/mtd/service/DevManager/standard");
}

TEST_F(HubCameraTest, AccessorsKeepWhatTheyAreGiven) {
    CameraData& c = camera();
    c.setIsGoogleDrive(true);
    c.setAiMotionDetect(false);
    c.setAiStaticDetect(true);
    c.setAiMotionPerson(false);
    c.setAiMotionVehicle(false);
    c.setAiMotionAnimal(false);
    c.setAiFaceRecognition(false);
    c.setOverrideInfo(R"({"name":"x"})");
    EXPECT_TRUE(c.getIsGoogleDrive());
    // Each switch was set to the opposite of its default, so a setter that did nothing would show
    // up here.
    EXPECT_EQ((std::vector<bool>{c.getAiMotionDetect(), c.getAiStaticDetect(), c.getAiMotionPerson(),
                                 c.getAiMotionVehicle(), c.getAiMotionAnimal(), c.getAiFaceRecognition()}),
              (std::vector<bool>{false, true, false, false, false, false}));
    EXPECT_EQ(c.getOverrideInfo(), R"({"name":"x"})");
    // A load sets the switches again and keeps the Google Drive flag.
    load();
    EXPECT_TRUE(c.getIsGoogleDrive());
    // kCloudCamera names no AI switch, so the load puts the defaults back over the values set
    // above.
    defaultSwitches(c.getCameraInfo(), c);
}

// ---- The pushes ----

struct PushCase {
    const char* name;
    // When false, the camera gets a record with id 44 but no description, which is the state
    // before the first load.
    bool loaded;                             // kCloudCamera loaded first
    std::string cloudParameters;             // its settings, when not the default
    // Also receives the account, for cases that have to bind a plan or register a peer id before
    // they push.
    std::function<void(CameraData&, FreshAccount&)> push;
    // When false, the stored description and settings must stay as they were too, and the
    // remaining members are not used.
    bool sends;
    std::string pushedCamera;                // over kLoadedCamera
    std::string pushedParameters;            // over kLoadedParameters
    bool storesPush;                         // the push becomes the stored description
};

void PrintTo(const PushCase& c, std::ostream* os) { *os << c.name; }

class HubCameraPush : public HubCameraTest, public ::testing::WithParamInterface<PushCase> {};

// Brings the camera into its starting state, takes copies of the description and the record, runs
// the operation, and then checks what was sent and whether it was stored.
TEST_P(HubCameraPush, SendsTheGoldenDescriptionOrNothing) {
    const PushCase& c = GetParam();
    if (c.loaded) {
        MYJson::Value cloud = json(kCloudCamera);
        if (!c.cloudParameters.empty()) cloud["parameters"] = c.cloudParameters;
        // load() clears `sent`, so the frames counted later come from the operation alone.
        load(jsonToString(cloud));
    } else {
        strTag_Camera_Info record;
        record.iCameraId = 44;
        camera().setCameraInfo(record);
    }
    const std::string before = camera().getCameraData();
    const strTag_Camera_Info recordBefore = camera().getCameraInfo();

    c.push(camera(), account);

    if (!c.sends) {
        EXPECT_TRUE(edits().empty());
        EXPECT_EQ(camera().getCameraData(), before);
        // Only the settings are compared, because an operation may change the record on purpose:
        // SaveAsItIsWithIdZero sets its id to 0.
        EXPECT_EQ(camera().getCameraInfo().strParameters, recordBefore.strParameters);
        return;
    }
    const Golden want = golden(c.pushedCamera, c.pushedParameters);
    expectOnePush(want);
    if (c.storesPush) {
        // The stored text is the payload byte for byte, "cameraId" included. This differs from a
        // load, which stores its description without that key.
        EXPECT_EQ(camera().getCameraData(), edits()[0].payload);
        EXPECT_EQ(camera().getCameraInfo().strParameters, jsonFromString(edits()[0].payload)["parameters"].asString());
    } else {
        // The operation sent a change but left the stored description alone, so a later save would
        // send the old value again.
        EXPECT_EQ(camera().getCameraData(), before);
        EXPECT_EQ(camera().getCameraInfo().strParameters, recordBefore.strParameters);
    }
}

void saveAsItIs(CameraData& c, FreshAccount&) { c.saveCameraInfo(); }
void e2eeOn(CameraData& c, FreshAccount&) { c.saveCameraInfo(true); }
void e2eeOff(CameraData& c, FreshAccount&) { c.saveCameraInfo(false); }
void recordingType(CameraData& c, FreshAccount&) { c.saverecordingType(); }
void byDefault(CameraData& c, FreshAccount&) { c.saveBydefaultInfo(); }
void withPeerId(CameraData& c, FreshAccount& a) {
    // The number registered here is what the push carries: the case expects a "peerId" of 88, not
    // the 5 passed on the next line.
    a.peerRegistDone(88);
    c.saveCameraInfo(5u);
}
// There is no separate save call, as setting the port does the pushing.
void rtsp8554(CameraData& c, FreshAccount&) { c.setRtspPort(8554); }

// Beyond the id, the "recording_type" key decides much: recordingType adds 1 where the key is
// absent, and a key that is present, even as null, means nothing is sent. Turning E2EE on sets the
// key by the bound plan, while turning it off leaves a stored 3 as it was.
INSTANTIATE_TEST_SUITE_P(
    Operations, HubCameraPush,
    ::testing::Values(
        PushCase{"SaveAsItIs", true, "", saveAsItIs, true, "", "", false},
        PushCase{"SaveAsItIsBeforeAnyLoad", false, "", saveAsItIs, false, "", "", false},
        PushCase{"SaveAsItIsWithIdZero", true, "", [](CameraData& c, FreshAccount&) {
                     strTag_Camera_Info r = c.getCameraInfo();
                     // The description is still loaded; the id of 0 in the record is enough to
                     // hold the push back.
                     r.iCameraId = 0;
                     c.setCameraInfo(r);
                     c.saveCameraInfo();
                 }, false, "", "", false},
        PushCase{"E2eeOnWithoutABoundPlanIsContinuous", true, "", e2eeOn, true, "",
                 R"({"e2ee_storage":true,"recording_type":1})", true},
        PushCase{"E2eeOnInAMotionWindowIsNotContinuous", true, "", [](CameraData& c, FreshAccount& a) {
                     // The plan runs from 1000 to 3000 and its motion part starts at 2000. At the
                     // time 2500 the motion part applies, so "recording_type" becomes 0, where the
                     // case without a plan gets 1.
                     strTag_Binded_Plan plan;
                     plan.const_start = 1000;
                     plan.motion_start = 2000;
                     plan.end = 3000;
                     plan.const_plan_id = "p_const";
                     plan.motion_plan_id = "p_motion";
                     a.setBindedPlan(plan);
                     // Has to be in scope while saveCameraInfo() runs, since the choice depends on
                     // the current time.
                     FakeClock clock(2500, 0);
                     c.saveCameraInfo(true);
                 }, true, "", R"({"e2ee_storage":true,"recording_type":0})", true},
        PushCase{"E2eeOffLeavesTheRecordingType", true, R"({"is_live":1,"recording_type":3})", e2eeOff, true, "",
                 R"({"e2ee_storage":false,"recording_type":3})", true},
        PushCase{"E2eeWithIdZero", false, "", [](CameraData& c, FreshAccount&) {
                     c.setCameraInfo(strTag_Camera_Info{});
                     c.saveCameraInfo(true);
                 }, false, "", "", false},
        PushCase{"PeerIdNumber", true, "", withPeerId, true, "", R"({"peerId":88})", true},
        PushCase{"RecordingTypeAdded", true, "", recordingType, true, "", R"({"recording_type":1})", true},
        PushCase{"RecordingTypePresentSendsNothing", true, R"({"is_live":1,"recording_type":0})", recordingType, false,
                 "", "", false},
        PushCase{"RecordingTypeNullCountsAsPresent", true, R"({"is_live":1,"recording_type":null})", recordingType,
                 false, "", "", false},
        PushCase{"ByDefault", true, R"({"is_live":1,"notification":2,"alarm_mode":3})", byDefault, true, "",
                 R"({"notification":1,"alarm_mode":1})", true},
        PushCase{"RtspPortPushedNotStored", true, "", rtsp8554, true, R"({"rtsp_port":8554})", "", false}),
    [](const ::testing::TestParamInfo<PushCase>& info) { return std::string(info.param.name); });

// Before a load the record has only what setCameraInfo gave it, and the description is
// empty: the pushes that need no load build a description of their own keys.
TEST_F(HubCameraTest, PushesWithoutALoadSendOnlyTheirOwnKeys) {
    // This push goes out although the record's id is 0, unlike saveCameraInfo() and
    // saverecordingType(), which send nothing then.
    camera().saveBydefaultInfo();
    ASSERT_EQ(edits().size(), 1u);
    expectServerEdit(edits()[0], {json(R"({"cameraId":0})"), json(R"({"notification":1,"alarm_mode":1})")});
    EXPECT_EQ(camera().getCameraData(), edits()[0].payload);
    sent.clear();

    FreshAccount bare;
    bare.setSignInPort(watching.get());
    bare.getCameraData()->setRtspPort(8554);
    ASSERT_EQ(edits().size(), 1u);
    // Compared as plain text because this push has no "parameters" member, which
    // expectDescription() requires.
    EXPECT_EQ(edits()[0].payload, "{\"cameraId\":0,\"rtsp_port\":8554}\n");
    // The port push is not stored, so the description is still empty after it.
    EXPECT_EQ(bare.getCameraData()->getCameraData(), "");
}

TEST_F(HubCameraTest, RecordingTypeWithIdZeroSendsNothing) {
    // Nothing has been loaded, so the id is 0 and each of the three calls has to stop before it
    // sends.
    camera().saverecordingType();
    camera().saveCameraInfo(3u);
    camera().editCameraOnOff(true);
    EXPECT_TRUE(edits().empty());
    // The refused switch-on must not mark the record as live either.
    EXPECT_FALSE(camera().getCameraInfo().bIsLive);
}

TEST_F(HubCameraTest, SwitchingOffSendsIsLive0TwiceWithoutStoringIt) {
    load();
    camera().editCameraOnOff(false);
    const std::vector<SentFrame> frames = edits();
    // The first frame is the ordinary edit, the second a live-state frame with the same payload.
    ASSERT_EQ(frames.size(), 2u);
    const Golden off = golden("", R"({"is_live":0})");
    expectServerEdit(frames[0], off);
    EXPECT_EQ(frames[1].cmd, FRAME_CMD_CAMERA_LIVE_STATE);
    EXPECT_EQ(frames[1].type, FRAME_CMD_REQ);
    EXPECT_EQ(frames[1].mode, FRAME_ENCRYPT_AES);
    EXPECT_EQ(frames[1].dest, 0xFFFFFFFEu);
    EXPECT_EQ(frames[1].payload, frames[0].payload);
    // The record follows the switch at once while the stored description keeps "is_live" 1, so the
    // two disagree from here on.
    EXPECT_FALSE(camera().getCameraInfo().bIsLive);

    // The next push carries the stored "is_live" again.
    sent.clear();
    camera().saveCameraInfo();
    expectOnePush(golden());
}

TEST_F(HubCameraTest, RtspPortIsStoredByTheNextLoad) {
    load();
    camera().setRtspPort(8554);
    // The new port was pushed but the stored description still says 554; only the next load writes
    // 8554 into it.
    expectDescription(camera().getCameraData(), stored(golden()));
    sent.clear();
    // Calls setCameraInfo() and not load(), because load() would forget the push that is checked
    // next.
    camera().setCameraInfo(R"({"cameraInfo":)" + std::string(kCloudCamera) + "}");
    expectOnePush(golden(R"({"rtsp_port":8554})"));
    expectDescription(camera().getCameraData(), stored(golden(R"({"rtsp_port":8554})")));
}

// ---- The cloud's edit ----

// What an edit of {"cameraId":44,"name":"Hall","parameters":"{\"is_live\":1}"} stores:
// its own keys, the keys it read as null, the settings' defaults; none of the load's
// own keys.
const char kEditedCamera[] = R"({"cameraId":44,"name":"Hall","username":null,"password":null,"addr_id":null,
    "ip_address":null,"rtsp_port":null,"http_port":null})";
// The settings gain the same switch defaults as after a load, but not the firmware, serial number,
// peer id or video sizes. "ntsc_pal" is null because an edit reads it from the settings, where a
// load takes it from the standard file.
const char kEditedParameters[] = R"({"is_live":1,"notification":1,"alarm_mode":1,"ai_motionDetect":true,
    "ai_staticDetect":false,"ai_motion_Person":true,"ai_motion_Vehicle":true,"ai_motion_Animal":true,
    "ai_faceRecognition":true,"is_rtsp":true,"is_hls":true,"e2ee_storage":null,"ntsc_pal":null})";

TEST_F(HubCameraTest, EditReplacesTheDescriptionAndTheNextPushesBuildOnIt) {
    load();
    camera().setCameraData(R"({"cameraId":44,"name":"Hall","parameters":"{\"is_live\":1}"})");
    // An edit comes from the cloud and is not pushed back to it.
    EXPECT_TRUE(edits().empty());
    const Golden edited{json(kEditedCamera), json(kEditedParameters)};
    expectDescription(camera().getCameraData(), edited);
    const strTag_Camera_Info record = camera().getCameraInfo();
    EXPECT_EQ(record.iCameraId, 44u);
    EXPECT_EQ(record.strParameters, R"({"is_live":1})");  // as sent
    EXPECT_EQ(record.iHubId, 6);                            // an edit leaves it
    // The edit had no "http_port", so the 8088 of the load is gone; the password is emptied in the
    // same way.
    EXPECT_EQ(record.iHttpPort, 0);
    EXPECT_EQ(record.strPassword, "");
    EXPECT_TRUE(record.bIsLive);

    camera().saveCameraInfo();
    // The stored edit already contains "cameraId", so the push equals it without a patch.
    expectOnePush(edited);
    sent.clear();
    camera().saverecordingType();
    // The added key joins the edited settings and not those of the earlier load.
    expectOnePush({json(kEditedCamera), patched(json(kEditedParameters), R"({"recording_type":1})")});
}

TEST_F(HubCameraTest, EditSetsTheSwitchesAndFlags) {
    // Gives both ids and a mix of numbers and booleans, to show which id is taken and how each
    // flag is read.
    camera().setCameraData(
        R"({"id":9,"cameraId":7,"http_port":80,"parameters":"{\"video_save_local\":2,\"e2ee_storage\":1,)"
        R"(\"ai_motionDetect\":false,\"motion_detect\":0,\"is_rtsp\":false}"})");
    const strTag_Camera_Info record = camera().getCameraInfo();
    EXPECT_EQ(record.iCameraId, 9u);  // "id" wins over "cameraId"
    EXPECT_EQ(record.iHttpPort, 80);  // unlike a load, no 8088
    EXPECT_FALSE(record.bIsMotionDetect);
    // Absent from the settings and therefore on, while the "motion_detect" of 0 above is off.
    EXPECT_TRUE(record.bIsSoundDetect);
    EXPECT_FALSE(record.bIsRtsp);
    // The value 2 already counts as on, so the flag is not limited to 1.
    EXPECT_TRUE(camera().getVideoSaveLocal());
    EXPECT_TRUE(camera().getE2eeStorage());
    EXPECT_FALSE(camera().getAiMotionDetect());

    // With no "id" in the edit, "cameraId" is used. The missing settings also bring the switches
    // back to their defaults, so nothing is carried over from the edit before.
    camera().setCameraData(R"({"cameraId":7})");
    EXPECT_EQ(camera().getCameraInfo().iCameraId, 7u);
    EXPECT_FALSE(camera().getVideoSaveLocal());  // absent: off, and nothing written
    const MYJson::Value parameters = jsonFromString(jsonFromString(camera().getCameraData())["parameters"].asString());
    EXPECT_FALSE(parameters.isMember("video_save_local"));
    EXPECT_TRUE(camera().getAiMotionDetect());
}

TEST_F(HubCameraTest, EditThatIsNotAnObjectChangesNothing) {
    load();
    const std::string description = camera().getCameraData();
    // "7" and "[1]" are valid JSON, so it takes a check for an object, not just for a failed
    // parse, to turn them away.
    for (const char* edit : {"broken", "[1]", "7", ""}) camera().setCameraData(edit);
    EXPECT_EQ(camera().getCameraData(), description);
    EXPECT_EQ(camera().getCameraInfo().iCameraId, 44u);
}

struct StandardCase {
    const char* name;
    // The quotes are already escaped, because the test pastes this text into a JSON string.
    const char* parameters;  // the edit's settings
    uint8_t ntscPal;
    // The complete file text expected after the edit, with no line feed at the end.
    const char* written;
};

void PrintTo(const StandardCase& c, std::ostream* os) { *os << c.name; }

class HubCameraStandard : public HubCameraTest, public ::testing::WithParamInterface<StandardCase> {};

TEST_P(HubCameraStandard, EditWritesTheVideoStandardFile) {
    const StandardCase& c = GetParam();
    // The old content makes a missing write visible, since the file would then still read "old".
    std::ofstream(standardFile) << "old";
    camera().setCameraData(std::string(R"({"cameraId":44,"parameters":")") + c.parameters + "\"}");
    EXPECT_EQ(camera().getNtscPal(), c.ntscPal);
    EXPECT_EQ(standardFileText(), c.written);
    // The next load reads it back.
    load();
    // The file knows just two standards, so a value of 0 does not survive: it was written as NTSC
    // and the load reads that as 2.
    EXPECT_EQ(camera().getNtscPal(), c.ntscPal == 1 ? 1 : 2);
}

// The value is cut to eight bits before the file is chosen: 257 is 256 + 1, so 1 remains and PAL
// is written. The text "1" is not converted and gives 0, and what is not 1 is written as NTSC.
INSTANTIATE_TEST_SUITE_P(
    Values, HubCameraStandard,
    ::testing::Values(StandardCase{"Pal", R"({\"ntsc_pal\":1})", 1, "PAL"},
                      StandardCase{"Ntsc", R"({\"ntsc_pal\":2})", 2, "NTSC"},
                      StandardCase{"Zero", R"({\"ntsc_pal\":0})", 0, "NTSC"},
                      StandardCase{"Absent", "{}", 0, "NTSC"},
                      StandardCase{"LowBitsOf257", R"({\"ntsc_pal\":257})", 1, "PAL"},
                      StandardCase{"Text", R"({\"ntsc_pal\":\"1\"})", 0, "NTSC"}),
    [](const ::testing::TestParamInfo<StandardCase>& info) { return std::string(info.param.name); });

TEST_F(HubCameraTest, EditOnABoardWithoutTheFolderWritesNothingAndKeepsTheStandard) {
    const std::string missing = m_writable + "no such folder/standard";
    camera().setVideoStandardFile(missing);
    camera().setCameraData(R"({"cameraId":44,"parameters":"{\"ntsc_pal\":1}"})");
    // The value in memory changes even though the file could not be written.
    EXPECT_EQ(camera().getNtscPal(), 1);
    EXPECT_FALSE(std::filesystem::exists(missing));
    // Opening a file for writing does not create its folder, and the edit must not create it
    // either.
    EXPECT_FALSE(std::filesystem::exists(m_writable + "no such folder"));
}

// ---- Copies on other threads ----

// Stream, upload and detection threads copy the record, the description and the flags
// while the core thread loads, edits and pushes.
TEST_F(HubCameraTest, CopiesOnOtherThreadsDuringLoadsAndEditsAreWhole) {
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    // The readers count bad copies here and the main thread checks the sum after joining them, so
    // no assertion runs on a reader thread.
    std::atomic<int> torn{0};
    for (int i = 0; i < 3; ++i) {
        // Captures locals by reference, which holds because the threads are joined before the test
        // returns.
        readers.emplace_back([&] {
            while (!done.load()) {
                const strTag_Camera_Info record = account.getCameraInfo();
                // The possible ids are 0 before the first load, 44 after a load and 45 after an
                // edit; another number would be a half-written record.
                if (record.iCameraId != 0 && record.iCameraId != 44 && record.iCameraId != 45) ++torn;
                const std::string description = camera().getCameraData();
                // The description is empty before the first load. The getters below have their
                // results discarded: they are called to overlap with the writes of the main
                // thread.
                if (!description.empty() && !jsonFromString(description).isObject()) ++torn;
                (void)camera().getVideoSaveLocal();
                (void)camera().getE2eeStorage();
                (void)camera().getCameraVideoSizes();
                (void)camera().getCameraSize();
                (void)camera().getAiMotionDetect();
                (void)camera().getNtscPal();
                (void)camera().getAlertType();
            }
        });
    }
    for (int round = 0; round < 40; ++round) {
        load();
        // Uses an id other than the load's 44, so that each round really changes the record under
        // the readers.
        camera().setCameraData(R"({"cameraId":45,"parameters":"{\"is_live\":1,\"video_save_local\":1}"})");
        camera().saveCameraInfo(true);
        camera().saverecordingType();
        // Even rounds switch the camera on and odd rounds switch it off, so the live flag keeps
        // changing.
        camera().editCameraOnOff(round % 2 == 0);
        // Keeps the list of frames from growing over the 40 rounds. The readers do not touch
        // `sent`.
        sent.clear();
    }
    // Has to come before the joins, because the readers loop until they see this flag.
    done.store(true);
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
