/*
 * Frames go into a session through dispatch(), and the session tests then read what came out:
 * frames captured in `sent`, messages in `appMessages`, and the account, link and store that the
 * handlers changed. Positions in `sent` matter, because a handler may send a request, an echo and
 * an answer in a fixed order. Where the answer has to leave before the account is wiped, a frame
 * tap reads the token at the moment of sending. Tests of hub work call installHub() first and
 * choose the hub's own camera with setHubCamera(). The two pure mappings, netErrorAction and
 * panTiltStep, are checked without a session.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/account/CameraData.h"
#include "core/account/HubData.h"
#include "core/account/ServerNotices.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/UserDefault.h"
#include "core/stream/CameraController.h"
#include "tests/core/account/SessionFixture.h"

namespace {

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison. Binary mode keeps line ends as they were written.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Adds to the session fixture a reader for the error log, which is written under the test's own
// writable directory.
class ServerNoticesTest : public SessionTest {
protected:
    std::string netErrorLog() const { return readFile(m_writable + ServerNotices::kNetErrorLogName); }
};

// ---- Error notice (0x00) ----

struct NetErrorCase {
    const char* name;
    // 0 is a request, which is answered even when its payload is unreadable; 1 is a response,
    // which is acted on but not answered.
    uint8_t type;
    std::string payload;
    bool answered;
    bool reset;           // net_error.log written, account reset, LoginStep -1
    bool toRegistration;  // token cleared, link pointed at the registration server, LoginStep 0
    // True for codes 1, 2 and 3. An account reset leaves the link connected.
    bool disconnect;
};

// gtest finds this by argument lookup. Without it a failing case would be printed as the raw bytes
// of the struct.
void PrintTo(const NetErrorCase& c, std::ostream* os) { *os << c.name; }

class NetErrorNotice : public ServerNoticesTest, public testing::WithParamInterface<NetErrorCase> {};

// The email, token, login step and link all start with non-default values, so that "left alone"
// can be told from "cleared".
TEST_P(NetErrorNotice, AnswersThenActsOnItsCode) {
    const NetErrorCase& c = GetParam();
    connectLink();
    // Taken before the dispatch: in every case but the move to registration the link must still
    // point here.
    const std::string savedHost = link->getCurrentHost();
    // The registration address is read from the settings store; host and port must both reach the
    // link when the code is 3.
    store()->setStringForKey("RegisterserverIp", "192.0.2.7");
    store()->setIntegerForKey("RegisterserverPort", 18123);
    account.setToken("token");
    account.setEmail("owner@example.com");
    // 12 is a step that neither outcome sets (-1 for a reset, 0 for registration), so an untouched
    // step is visible.
    account.setLoginStep(12);

    dispatch(FRAME_CMD_NET_ERROR, c.type, c.payload);

    // Fatal on a mismatch, because sent[0] is read next.
    ASSERT_EQ(sent.size(), c.answered ? 1u : 0u);
    if (c.answered) {
        EXPECT_TRUE(isStatusAnswer(sent[0], FRAME_CMD_NET_ERROR, kCloudSender));
    }
    // The log is tied to the reset alone: the move back to registration clears the token too but
    // writes no log.
    EXPECT_EQ(exists(ServerNotices::kNetErrorLogName), c.reset);
    EXPECT_EQ(account.getEmail(), c.reset ? "" : "owner@example.com");
    EXPECT_EQ(account.getToken(), c.reset || c.toRegistration ? "" : "token");
    // No case sets both flags, so the order of the conditions only picks -1, then 0, then the
    // untouched 12.
    EXPECT_EQ(account.getLoginStep(), c.reset ? -1 : c.toRegistration ? 0 : 12);
    if (c.toRegistration) {
        EXPECT_EQ(link->getCurrentHost(), "192.0.2.7");
        EXPECT_EQ(link->getCurrentPort(), 18123u);
    } else {
        EXPECT_EQ(link->getCurrentHost(), savedHost);
    }
    // Connect state 1 is the connected link that connectLink() set up; 2 is the state after the
    // notice dropped it.
    EXPECT_EQ(link->GetConnectState(), c.disconnect ? 2 : 1);
    EXPECT_EQ(link->getIsDisConnect(), c.disconnect);
}

// Codes 4 to 7 reset, 3 goes back to registration, 1 and 2 only drop the link. The last rows hold
// input that must do nothing: a code given as text, a payload that is not an object, and
// 4294967300, which is 2^32 + 4 and would turn into code 4, wiping the account, if it were cut to
// 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Codes, NetErrorNotice,
    testing::Values(NetErrorCase{"Code4Request", 0, R"({"code":4})", true, true, false, false},
                    NetErrorCase{"Code4Response", 1, R"({"code":4})", false, true, false, false},
                    NetErrorCase{"Code5", 0, R"({"code":5,"msg":"x"})", true, true, false, false},
                    NetErrorCase{"Code6", 1, R"({"code":6})", false, true, false, false},
                    NetErrorCase{"Code7", 0, R"({"code":7})", true, true, false, false},
                    NetErrorCase{"Code3", 0, R"({"code":3})", true, false, true, true},
                    NetErrorCase{"Code1", 0, R"({"code":1})", true, false, false, true},
                    NetErrorCase{"Code2Response", 1, R"({"code":2})", false, false, false, true},
                    NetErrorCase{"Code9", 0, R"({"code":9})", true, false, false, false},
                    NetErrorCase{"CodeAsText", 0, R"({"code":"4"})", true, false, false, false},
                    NetErrorCase{"NotJson", 0, "code 4", true, false, false, false},
                    NetErrorCase{"Array", 1, "[4]", false, false, false, false},
                    NetErrorCase{"HugeCode", 0, R"({"code":4294967300})", true, false, false, false}),
    [](const testing::TestParamInfo<NetErrorCase>& info) { return info.param.name; });

// Each reset replaces the log instead of adding to it. regex_match has to cover the whole text, so
// anything left from the code 5 notice would fail the test. The pattern wants one empty line
// between the payload and the reset mark, then a time in the form 2024-01-31 08:05:09.
TEST_F(ServerNoticesTest, NetErrorLogHoldsOnlyTheLastResetWithItsLocalTime) {
    dispatch(FRAME_CMD_NET_ERROR, 0, "{\"code\":5}\n");
    dispatch(FRAME_CMD_NET_ERROR, 0, "{\"code\":6}\n");
    const std::string text = netErrorLog();
    EXPECT_TRUE(std::regex_match(text, std::regex("\\{\"code\":6\\}\n\nresetAccountData\\(\\)"
                                                  "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}")))
        << text;
}

TEST_F(ServerNoticesTest, NetErrorLogThatCannotBeWrittenDoesNotStopTheReset) {
    // A directory that holds an entry can be neither opened for writing nor replaced by renaming a
    // file over it. Blocking both the log name and its .tmp name leaves no way to write the log,
    // and unlike permission bits this also holds for a privileged user.
    std::filesystem::create_directories(m_writable + ServerNotices::kNetErrorLogName + ".tmp/blocker");
    std::filesystem::create_directories(m_writable + ServerNotices::kNetErrorLogName + "/blocker");
    account.setEmail("owner@example.com");
    dispatch(FRAME_CMD_NET_ERROR, 1, R"({"code":4})");
    EXPECT_EQ(account.getEmail(), "");
    EXPECT_EQ(account.getLoginStep(), -1);
}

TEST_F(ServerNoticesTest, NetErrorAnswersBeforeItResets) {
    std::vector<std::string> tokenWhenAnswered;
    // The tap runs as a frame goes out, so it sees the token as it was at that moment; a reset
    // done first would record an empty string.
    link->setFrameTap([&](uint8_t, uint8_t, const std::string&, int32_t, uint32_t) {
        tokenWhenAnswered.push_back(account.getToken());
    });
    account.setToken("token");
    dispatch(FRAME_CMD_NET_ERROR, 0, R"({"code":4})");
    // Comparing the whole list also proves that exactly one frame was sent.
    EXPECT_EQ(tokenWhenAnswered, std::vector<std::string>{"token"});
    EXPECT_EQ(account.getToken(), "");
}

TEST(NetErrorActions, CodesMapToTheirActions) {
    using ServerNotices::NetErrorAction;
    // The range runs past both ends of the known codes: -2 to 0 and 8 to 11 must give None.
    for (int code = -2; code < 12; ++code) {
        NetErrorAction want = NetErrorAction::None;
        if (code == 1 || code == 2) want = NetErrorAction::Reconnect;
        if (code == 3) want = NetErrorAction::BackToRegistration;
        if (code >= 4 && code <= 7) want = NetErrorAction::ResetAccount;
        EXPECT_EQ(ServerNotices::netErrorAction(code), want) << code;
    }
}

// ---- Event broadcast (0x40) ----

TEST_F(ServerNoticesTest, EveryBroadcastReachesTheApplicationAsItCame) {
    // The payloads need not be JSON. The fourth is given its length of 5, since a plain literal
    // would stop at the zero byte; with its quote and backslash it checks the escaping too. The
    // empty payload must still produce a message.
    const std::vector<std::string> payloads = {R"({"type":"hub add","info":{"id":1}})", "not json at all",
                                               "[1,2]", std::string("a\0b\"\\", 5), ""};
    for (const std::string& payload : payloads) {
        appMessages.clear();
        dispatch(FRAME_CMD_EVENT_BROADCAST, 0, payload);
        ASSERT_EQ(appMessages.size(), 1u);
        // The application gets a JSON wrapper with the payload held as a string, so parsing it
        // back has to yield the same bytes.
        const MYJson::Value message = jsonFromString(appMessages[0]);
        EXPECT_EQ(message["type"].asString(), "EVENT_BROADCAST");
        EXPECT_EQ(message["payload"].asString(), payload);
    }
    EXPECT_TRUE(sent.empty());
}

// Camera 6 and schedule 9 are added and then removed, while camera 5 is added and then edited, so
// one camera, one schedule and one billing entry remain. The first frame has type 1 and the others
// type 0: both kinds update the lists.
TEST_F(ServerNoticesTest, BroadcastKindsUpdateTheAccountLists) {
    dispatch(FRAME_CMD_EVENT_BROADCAST, 1, R"({"type":"camera add","info":{"id":5,"name":"Door"}})");
    dispatch(FRAME_CMD_EVENT_BROADCAST, 0, R"({"type":"camera edit","info":{"id":5,"name":"Front door"}})");
    dispatch(FRAME_CMD_EVENT_BROADCAST, 0, R"({"type":"camera add","info":{"id":6}})");
    dispatch(FRAME_CMD_EVENT_BROADCAST, 0, R"({"type":"camera remove","info":{"id":6}})");
    dispatch(FRAME_CMD_EVENT_BROADCAST, 0, R"({"type":"schedule add","info":{"id":8,"camera_id":5}})");
    dispatch(FRAME_CMD_EVENT_BROADCAST, 0, R"({"type":"schedule add","info":{"id":9}})");
    dispatch(FRAME_CMD_EVENT_BROADCAST, 0, R"({"type":"schedule remove","info":{"id":9}})");
    dispatch(FRAME_CMD_EVENT_BROADCAST, 0, R"({"type":"billing edit","info":{"id":3,"camera_id":5}})");
    const auto cameras = account.getOtherCameraList();  // neither has the hub's id and type 2
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].iCameraId, 5u);
    EXPECT_EQ(cameras[0].strName, "Front door");
    const auto schedules = account.getLists().getSchedules();
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_EQ(schedules[0].iScheduleId, 8);
    EXPECT_EQ(account.getStorageSpaceDataByCameraId(5).iBillingId, 3);
    // -1 is what the lookup gives for a camera with no storage entry.
    EXPECT_EQ(account.getStorageSpaceDataByCameraId(6).iBillingId, -1);
}

// The kind is matched exactly. Different letter case, an unknown kind, a missing info, a missing
// type and a type that is an array all leave the camera lists empty, yet all five frames are
// passed on.
TEST_F(ServerNoticesTest, BroadcastKindsThatDifferOrLackInfoOnlyReachTheApplication) {
    const char* payloads[] = {R"({"type":"Camera Add","info":{"id":5}})", R"({"type":"hub add","info":{"id":5}})",
                              R"({"type":"camera add"})", R"({"info":{"id":5}})",
                              R"({"type":["camera add"],"info":{"id":5}})"};
    for (const char* payload : payloads) dispatch(FRAME_CMD_EVENT_BROADCAST, 0, payload);
    EXPECT_EQ(appMessages.size(), 5u);
    EXPECT_TRUE(account.getCameraList().empty());
    EXPECT_TRUE(account.getOtherCameraList().empty());
}

// Sets up a hub with a serial number and one camera, so each test only adds what decides the
// outcome: pay plans, local saving or a storage entry.
class BindedPlanBroadcast : public ServerNoticesTest {
protected:
    // The base set-up runs first because it prepares the account used here. The serial number is
    // what a broadcast's DID is compared with, and the empty settings mean that local saving and
    // end-to-end storage both start out unset.
    void SetUp() override {
        ServerNoticesTest::SetUp();
        account.setSerialNumber("V91-000123");
        setHubCamera(44, "{}");
    }
    // Both start times are long past and the end, read as Unix seconds, is the start of 2100, so
    // the plan is current whenever the test runs. That end is above 2147483647 and fits only an
    // unsigned 32-bit field.
    void broadcastPlan(const std::string& did) {
        dispatch(FRAME_CMD_EVENT_BROADCAST, 0,
                 R"({"type":"Add E2EE_Plan","info":{"accountId":9,"DID":")" + did +
                     R"(","const_start":100,"motion_start":200,"end":4102444800,)"
                     R"("const_plan_id":"p_const","motion_plan_id":"m"}})");
    }
    // One listed plan with just an id is enough to count as having pay plans.
    void haveAPayPlan() {
        strTag_Plan_Info plan;
        plan.strPlanId = "p1";
        account.getLists().setPlanInfos({plan});
    }
};

// The first DID differs from the hub's in its last digit and the second is a prefix of it, so a
// partial comparison would be caught.
TEST_F(BindedPlanBroadcast, ForAnotherHubChangesNothing) {
    broadcastPlan("V91-000124");
    EXPECT_EQ(account.getBindedPlan().DID, "");
    broadcastPlan("V91-00012");
    EXPECT_EQ(account.getBindedPlan().DID, "");
    EXPECT_TRUE(sent.empty());
}

// The plan is stored field by field whatever else holds; a request to the cloud needs local saving
// or a pay plan as well.
TEST_F(BindedPlanBroadcast, ForThisHubReplacesThePlanAndSendsNothingWithoutPayPlans) {
    broadcastPlan("V91-000123");
    const strTag_Binded_Plan plan = account.getBindedPlan();
    EXPECT_EQ(plan.accountId, 9);
    EXPECT_EQ(plan.const_start, 100u);
    EXPECT_EQ(plan.motion_start, 200u);
    EXPECT_EQ(plan.end, 4102444800u);
    EXPECT_EQ(plan.const_plan_id, "p_const");
    EXPECT_EQ(plan.motion_plan_id, "m");
    EXPECT_TRUE(sent.empty());
}

TEST_F(BindedPlanBroadcast, WithLocalSavingSendsTheRecordingType) {
    // The settings are JSON text inside a JSON string, hence the escaped quotes. Local saving
    // alone, with no pay plan, is enough to have the edit sent.
    account.getCameraData()->setCameraData(R"({"cameraId":44,"parameters":"{\"video_save_local\":1}"})");
    broadcastPlan("V91-000123");
    ASSERT_EQ(sent.size(), 1u);
    // The edit's description, with the recording type added to its settings.
    EXPECT_TRUE(isServerRequest(sent[0], FRAME_CMD_CAMERA_EDIT, account.getCameraData()->getCameraData()));
    const MYJson::Value edit = sent[0].json();
    EXPECT_EQ(edit["cameraId"].asUInt(), 44u);
    // Parsed a second time, because the settings travel as text within the edit.
    const MYJson::Value parameters = jsonFromString(edit["parameters"].asString());
    // The same broadcast gives 1 here, with local saving and no pay plan, and 0 in
    // RecordingTypeFollowsThisSessionsPlan, where a pay plan is listed.
    EXPECT_EQ(parameters["recording_type"], MYJson::Value(1));
    EXPECT_EQ(parameters["video_save_local"], MYJson::Value(1));
}

// Three conditions meet here: a pay plan is listed, camera 44 has no storage entry, and end-to-end
// storage is still off. Taking away either of the last two stops the request, as the second
// broadcast below and WithAStoragePlanSendsNothing show.
TEST_F(BindedPlanBroadcast, WithPayPlansAndNoStorageTurnsEndToEndStorageOn) {
    haveAPayPlan();
    broadcastPlan("V91-000123");
    ASSERT_EQ(sent.size(), 1u);
    const MYJson::Value edit = jsonFromString(sent[0].payload);
    EXPECT_EQ(edit["cameraId"].asUInt(), 44u);
    const MYJson::Value parameters = jsonFromString(edit["parameters"].asString());
    EXPECT_EQ(parameters["e2ee_storage"].asInt(), 1);
    EXPECT_TRUE(parameters.isMember("recording_type"));
    EXPECT_TRUE(account.getCameraData()->getE2eeStorage());

    // Once on, a second plan leaves it alone.
    sent.clear();
    // The first broadcast turned the account's own flag on, and that flag keeps the edit from
    // being sent again.
    broadcastPlan("V91-000123");
    EXPECT_TRUE(sent.empty());
}

// The recording type comes from this session's bound plan: past motion_start, before its
// end, with a motion plan that is not continuous, it is 0 (the process's singleton, with
// no plan, would say 1).
TEST_F(BindedPlanBroadcast, RecordingTypeFollowsThisSessionsPlan) {
    haveAPayPlan();
    broadcastPlan("V91-000123");
    ASSERT_EQ(sent.size(), 1u);
    const MYJson::Value parameters = jsonFromString(JsonRead::readString(jsonFromString(sent[0].payload), "parameters"));
    EXPECT_EQ(JsonRead::readInt(parameters, "recording_type"), 0);
}

TEST_F(BindedPlanBroadcast, WithAStoragePlanSendsNothing) {
    haveAPayPlan();
    // Gives camera 44 a storage entry, the one difference from the case that turns end-to-end
    // storage on.
    account.updateStorageSpaceData(jsonFromString(R"({"id":12,"camera_id":44})"));
    broadcastPlan("V91-000123");
    EXPECT_TRUE(sent.empty());
}

// ---- Frames for the hub controller ----

TEST_F(ServerNoticesTest, HubControllerFramesAreForwardedWholeOrDroppedWithoutOne) {
    // This frame must neither fail nor be kept for later: it does not appear in the list checked
    // at the end.
    dispatch(FRAME_CMD_SECURITY_STATUS_BROADCAST, 0, "{}");  // no controller yet: dropped
    RecordingHub* hub = installHub();
    dispatch(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, 0, R"({"play":1})");
    // The one frame after installation that is not forwarded: camera control is passed on only as
    // type 0, while the security status and the upload URL go through as both types. Six frames
    // are dispatched and five arrive.
    dispatch(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, 1, R"({"play":1})");
    dispatch(FRAME_CMD_SECURITY_STATUS_BROADCAST, 0, "{}");
    dispatch(FRAME_CMD_SECURITY_STATUS_BROADCAST, 1, "{}");
    dispatch(FRAME_CMD_B2_UPLOAD_URL, 0, "{}");
    dispatch(FRAME_CMD_B2_UPLOAD_URL, 1, R"({"url":"u"})");
    std::vector<std::pair<uint8_t, uint8_t>> seen;
    for (const NetworkRecData& f : hub->forwarded) seen.emplace_back(f.cmd, f.type);
    const std::vector<std::pair<uint8_t, uint8_t>> want = {{0x53, 0}, {0x30, 0}, {0x30, 1}, {0xB0, 0}, {0xB0, 1}};
    EXPECT_EQ(seen, want);
    // Payload and sender must arrive with the command, since the controller gets the whole frame.
    EXPECT_EQ(hub->forwarded.back().payload, R"({"url":"u"})");
    EXPECT_EQ(hub->forwarded.back().srcId, kCloudSender);
    EXPECT_TRUE(sent.empty());
}

// ---- Hub-record update (0x72) ----

TEST_F(ServerNoticesTest, HubRecordUpdateAsksForPlansEchoesAndAnswersInThatOrder) {
    // The name is a plain field, while the siren setting sits in JSON text inside a string; both
    // must reach the hub record. The same text is expected back unchanged in the echo.
    const std::string payload = R"({"name":"Garage","parameters":"{\"siren\":0}"})";
    dispatch(FRAME_CMD_HUB_INFO_UPDATE, 0, payload);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(isServerRequest(sent[0], FRAME_CMD_STORAGE_PLAN_LIST, "{}"));
    EXPECT_TRUE(isServerRequest(sent[1], FRAME_CMD_HUB_INFO_UPDATE, payload));
    EXPECT_TRUE(isStatusAnswer(sent[2], FRAME_CMD_HUB_INFO_UPDATE, kCloudSender));
    EXPECT_EQ(account.getHubData()->getHubInfo2().strName, "Garage");
    EXPECT_FALSE(account.getHubData()->getSirenStatus());
}

// ---- Camera edit (0x22) ----

class CameraEditTest : public ServerNoticesTest {
protected:
    // The controller is one object for the whole process, so a pipeline left running would leak
    // into the next test. It is stopped before the base fixture takes the session down.
    void TearDown() override {
        CameraController::getInstance()->stop();
        ServerNoticesTest::TearDown();
    }
};

TEST_F(CameraEditTest, EditWithoutACameraIdIsNeitherHandledNorAnswered) {
    RecordingHub* hub = installHub();
    setHubCamera(44);
    // A missing id, a zero, a payload that is not JSON and an id given as text all count as no
    // camera. The hub camera is 44, so the last one would match if text were converted to a
    // number.
    for (const char* payload : {"{}", R"({"cameraId":0,"name":"x"})", "broken", R"({"cameraId":"44"})"})
        dispatch(FRAME_CMD_CAMERA_EDIT, 0, payload);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(hub->bitrateResets, 0);
    EXPECT_EQ(account.getCameraInfo().strName, "");
}

TEST_F(CameraEditTest, LiveEditRestartsThePipelineAnswersAndPushesTheRecordASecondLater) {
    RecordingHub* hub = installHub();
    setHubCamera(44);
    // Makes sure that a pipeline found running below was started by this edit.
    CameraController::getInstance()->stop();
    // Sent by a viewer instead of the default sender, so that the answer and the stopped client
    // can be traced to whoever sent the edit.
    dispatch(FRAME_CMD_CAMERA_EDIT, 0, R"({"cameraId":44,"name":"Hall","parameters":"{\"is_live\":1}"})",
             FrameOrigin::Cloud, kViewer);
    EXPECT_TRUE(CameraController::getInstance()->isRunning());
    EXPECT_EQ(CameraController::getInstance()->getParameters(), R"({"is_live":1})");
    EXPECT_EQ(account.getCameraInfo().strName, "Hall");
    EXPECT_TRUE(account.getCameraInfo().bIsLive);
    EXPECT_EQ(hub->bitrateResets, 1);
    EXPECT_EQ(hub->stoppedClients, (std::vector<std::pair<uint32_t, uint32_t>>{{44u, kViewer}}));
    // Arms the delayed push: account.update1() counts these seconds down.
    EXPECT_FLOAT_EQ(account.getSendCameraInfoTime(), 1.0f);
    // The order is fixed: the stored edit to the cloud, the answer to the sender, then the request
    // for schedules.
    ASSERT_EQ(sent.size(), 3u);
    // The edit, as stored, goes back to the cloud.
    EXPECT_TRUE(isServerRequest(sent[0], FRAME_CMD_CAMERA_EDIT, account.getCameraData()->getCameraData()));
    EXPECT_EQ(sent[0].json()["name"].asString(), "Hall");
    EXPECT_TRUE(isStatusAnswer(sent[1], FRAME_CMD_CAMERA_EDIT, kViewer));
    EXPECT_TRUE(isServerRequest(sent[2], FRAME_CMD_SCHEDULE_LIST, "{}"));
    // Asked like the sign-in's own requests: a lost answer is asked again by the tick.
    EXPECT_EQ(account.signIn().refreshState(SignInMachine::kSchedules), SignInMachine::kRefreshAsked);

    sent.clear();
    // Three ticks make 1.5 seconds, enough for the 1.0 second timer whether it fires on reaching
    // zero or on passing it. Exactly one frame shows that the push happens once and that the
    // schedule request is not repeated yet.
    for (int tick = 0; tick < 3; ++tick) account.update1(0.5f);
    ASSERT_EQ(sent.size(), 1u);
    // Compared as text, so the newline at the end of the written JSON counts.
    EXPECT_TRUE(isServerRequest(sent[0], FRAME_CMD_CAMERA_EDIT, "{\"cameraId\":44}\n"));
}

TEST_F(CameraEditTest, SettingsThatAreNotATextLeaveTheRecordSettingsAlone) {
    setHubCamera(44, R"({"is_live":1})");
    // The settings come as an object instead of JSON text. They are ignored as a whole, so is_live
    // stays 1 in the record, while the name from the same edit is still taken.
    dispatch(FRAME_CMD_CAMERA_EDIT, 0, R"({"cameraId":44,"name":"Hall","parameters":{"is_live":0}})");
    EXPECT_EQ(account.getCameraInfo().strParameters, R"({"is_live":1})");
    EXPECT_EQ(account.getCameraInfo().strName, "Hall");
    EXPECT_FALSE(CameraController::getInstance()->isRunning());  // not live by this edit
}

TEST_F(CameraEditTest, EditThatIsNotLiveStopsThePipeline) {
    installHub();
    setHubCamera(44);
    // Started by hand, so that the stop caused by the edit can be seen.
    CameraController::getInstance()->start();
    dispatch(FRAME_CMD_CAMERA_EDIT, 0, R"({"cameraId":44,"parameters":"{\"is_live\":0}"})");
    EXPECT_FALSE(CameraController::getInstance()->isRunning());
    // No delayed push is armed by an edit that is not live, though the same number of frames goes
    // out at once.
    EXPECT_FLOAT_EQ(account.getSendCameraInfoTime(), 0.0f);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(isStatusAnswer(sent[1], FRAME_CMD_CAMERA_EDIT, kCloudSender));
}

// Override settings are held until the cloud confirms them: status 0 keeps them, status 1 drops
// them. Being a reply, the frame is not answered either way.
TEST_F(CameraEditTest, ReplyWithStatusOneClearsTheOverrideSettings) {
    account.getCameraData()->setOverrideInfo(R"({"is_live":0})");
    dispatch(FRAME_CMD_CAMERA_EDIT, 1, R"({"status":0})");
    EXPECT_NE(account.getCameraData()->getOverrideInfo(), "");
    dispatch(FRAME_CMD_CAMERA_EDIT, 1, R"({"status":1})");
    EXPECT_EQ(account.getCameraData()->getOverrideInfo(), "");
    EXPECT_TRUE(sent.empty());
}

// ---- Pan and tilt (0x28) ----

struct PanTiltCase {
    const char* name;
    std::string payload;
    // The id that the payload's cameraId must equal for the camera to move.
    uint32_t hubCamera;
    ServerNotices::PanTilt step;
};

void PrintTo(const PanTiltCase& c, std::ostream* os) { *os << c.name; }

// Needs no session, since panTiltStep works from the payload and the camera id alone.
class PanTiltSteps : public testing::TestWithParam<PanTiltCase> {};

TEST_P(PanTiltSteps, OnlyTheHubCameraWithAKnownDirectionMoves) {
    EXPECT_EQ(ServerNotices::panTiltStep(GetParam().payload, GetParam().hubCamera), GetParam().step);
}

// A missing id reads as 0, so with hub camera 0 a payload holding only direction 2 still gives
// Down; "broken" matches camera 0 in the same way but has no direction, hence None. An id of -44
// must not be taken for 44.
INSTANTIATE_TEST_SUITE_P(
    Directions, PanTiltSteps,
    testing::Values(PanTiltCase{"Up", R"({"cameraId":44,"direction":1})", 44, ServerNotices::PanTilt::Up},
                    PanTiltCase{"Down", R"({"cameraId":44,"direction":2})", 44, ServerNotices::PanTilt::Down},
                    PanTiltCase{"Left", R"({"cameraId":44,"direction":3})", 44, ServerNotices::PanTilt::Left},
                    PanTiltCase{"Right", R"({"cameraId":44,"direction":4})", 44, ServerNotices::PanTilt::Right},
                    PanTiltCase{"Direction5", R"({"cameraId":44,"direction":5})", 44, ServerNotices::PanTilt::None},
                    PanTiltCase{"OtherCamera", R"({"cameraId":45,"direction":1})", 44, ServerNotices::PanTilt::None},
                    PanTiltCase{"BrokenMatchesCameraZero", "broken", 0, ServerNotices::PanTilt::None},
                    PanTiltCase{"NoIdMatchesCameraZero", R"({"direction":2})", 0, ServerNotices::PanTilt::Down},
                    PanTiltCase{"NegativeId", R"({"cameraId":-44,"direction":1})", 44, ServerNotices::PanTilt::None}),
    [](const testing::TestParamInfo<PanTiltCase>& info) { return info.param.name; });

// Covers a direction that moves the camera and one that does not; neither sends a frame.
TEST_F(ServerNoticesTest, PanAndTiltIsNeverAnswered) {
    setHubCamera(44);
    dispatch(FRAME_CMD_CAMERA_PTZ, 0, R"({"cameraId":44,"direction":1})");
    dispatch(FRAME_CMD_CAMERA_PTZ, 0, R"({"cameraId":44,"direction":5})");
    EXPECT_TRUE(sent.empty());
}

// ---- Factory default (0x59) ----

TEST_F(ServerNoticesTest, FactoryDefaultAnswersBeforeTheResetStarts) {
    // The token is set and checked on the process's own AccountData, because the factory reset
    // clears that one.
    AccountData* session = AccountData::getInstance();
    session->setToken("token");
    std::vector<std::string> tokenWhenAnswered;
    // Takes the place of the fixture's recorder, so it has to fill `sent` itself besides noting
    // the token at the time of each frame.
    link->setFrameTap([&](uint8_t cmd, uint8_t type, const std::string& payload, int32_t mode,
                                                uint32_t dest) {
        tokenWhenAnswered.push_back(session->getToken());
        sent.push_back({cmd, type, payload, mode, dest});
    });
    // The payload is not JSON, and the command is carried out all the same.
    dispatch(FRAME_CMD_FACTORY_DEFAULT, 0, "ignored", FrameOrigin::Cloud, kViewer);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(isStatusAnswer(sent[0], FRAME_CMD_FACTORY_DEFAULT, kViewer));
    // One entry, with the token still set: the answer left before the reset cleared it.
    EXPECT_EQ(tokenWhenAnswered, std::vector<std::string>{"token"});
    EXPECT_EQ(session->getToken(), "");
}
