// The replies that refresh the account's copies (schedules, camera list, storage plans,
// bound plan, storage keys, plan details, Drive tokens) and the cloud's sound frames.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/account/AccountRefreshes.h"
#include "core/account/CameraData.h"
#include "tests/core/account/SignInFixture.h"

namespace {

// The recording port plus what the refreshes and the sound frames reach: the talk status,
// the talk chunks, the Drive tokens, the camera list for the application.
class RefreshPort : public RecordingPort {
public:
    // A plain field, so a test can put a talk in any state directly. In the sound tests 0 is the
    // value before any talk, 1 a running talk and 2 an ended one.
    int32_t talkStatus = 0;
    std::vector<std::string> chunks;
    // Access token first, refresh token second. Each call adds an entry, so comparing the whole
    // vector checks the number of calls as well as the values.
    std::vector<std::pair<std::string, std::string>> driveTokens;
    int cameraLists = 0;

    int32_t getTalkStatus() override { return talkStatus; }
    void setTalkStatus(int32_t status) override { talkStatus = status; }
    void pushTalkAudio(const std::string& chunk) override { chunks.push_back(chunk); }
    void setGoogleDriveTokens(const std::string& access, const std::string& refresh) override {
        driveTokens.emplace_back(access, refresh);
    }
    void sendCameraList() override { ++cameraLists; }
};

// Builds an incoming frame with just the command, type and payload set. The tests hand it straight
// to a handler, so cmd does not choose the handler here; sound frames pass type 0 in place of the
// default 1.
NetworkRecData reply(uint8_t cmd, std::string payload, uint8_t type = 1) {
    NetworkRecData frame;
    frame.cmd = cmd;
    frame.type = type;
    frame.payload = std::move(payload);
    return frame;
}

using Handler = void (*)(AccountData&, const NetworkRecData&);

}  // namespace

// Runs the refresh handlers against an account whose port is swapped for m_refreshPort, so tests
// must look for sent frames there and not in the base fixture's m_port.
class RefreshTest : public RecordedSignInTest<FreshAccount> {
protected:
    void SetUp() override {
        RecordedSignInTest::SetUp();
        // The swap follows the base set-up, so what that step sends through m_port is not counted
        // in m_refreshPort.
        m_account->setSignInPort(&m_refreshPort);
    }
    void TearDown() override {
        // The base port must go back first. m_refreshPort belongs to this derived class and is
        // destroyed before the base's members, so an account still holding it would be left with a
        // dangling pointer.
        m_account->setSignInPort(&m_port);
        RecordedSignInTest::TearDown();
    }
    int32_t state(SignInMachine::RefreshList list) { return machine().refreshState(list); }

    RefreshPort m_refreshPort;
};

// ---- The refresh state each kind of reply leaves ----

struct StatefulReply {
    // Becomes part of the generated test name, so it may hold only characters GoogleTest accepts
    // there, and two entries must not share one.
    const char* name;
    uint8_t cmd;
    Handler handler;
    // The refresh state this handler is expected to move; the test sets and reads it through the
    // machine.
    SignInMachine::RefreshList list;
};
// GoogleTest finds this by argument lookup and prints the name in failure messages instead of the
// raw bytes of the struct.
inline void PrintTo(const StatefulReply& c, std::ostream* os) { *os << c.name; }

struct ReplyShape {
    const char* name;
    std::string payload;
    // The refresh state expected after the reply, starting from kRefreshAsked.
    int32_t state;
};
inline void PrintTo(const ReplyShape& c, std::ostream* os) { *os << c.name; }

// Pairs each kind of reply with each payload shape, because the five handlers must judge "status"
// in the same way.
class RefreshStates : public RefreshTest,
                      public ::testing::WithParamInterface<std::tuple<StatefulReply, ReplyShape>> {};

TEST_P(RefreshStates, ReplyMovesTheAskedStateToAnsweredOrFailed) {
    const auto& [kind, shape] = GetParam();
    // Starting from kRefreshAsked makes the outcome the handler's own work: neither expected
    // value, answered or failed, is there beforehand.
    machine().setRefreshState(kind.list, SignInMachine::kRefreshAsked);
    kind.handler(*m_account, reply(kind.cmd, shape.payload));
    EXPECT_EQ(state(kind.list), shape.state);
}

// Five handlers times five shapes give 25 tests. StatusAsText carries both "list" and "data", so
// whichever key a handler reads is present and the failure can come only from the status being
// text. StatusOneWithoutData shows that the state follows the status alone, even when there is
// nothing to store.
INSTANTIATE_TEST_SUITE_P(
    Refreshes, RefreshStates,
    ::testing::Combine(
        ::testing::Values(
            StatefulReply{"Schedules", 0x66, AccountRefreshes::onScheduleListReply, SignInMachine::kSchedules},
            StatefulReply{"CameraList", 0x24, AccountRefreshes::onCameraListReply, SignInMachine::kCameraList},
            StatefulReply{"StoragePlans", 0x83, AccountRefreshes::onStoragePlanListReply, SignInMachine::kPayList},
            StatefulReply{"BindedPlan", 0xB3, AccountRefreshes::onBindedPlanReply, SignInMachine::kBindedPlan},
            StatefulReply{"StorageKeys", 0xB1, AccountRefreshes::onStorageKeysReply, SignInMachine::kStorageKeys}),
        ::testing::Values(ReplyShape{"StatusZero", R"({"status":0})", SignInMachine::kRefreshFailed},
                          ReplyShape{"StatusOneWithoutData", R"({"status":1})", SignInMachine::kRefreshAnswered},
                          ReplyShape{"StatusAsText", R"({"status":"1","list":[],"data":[]})",
                                     SignInMachine::kRefreshFailed},
                          ReplyShape{"NotJson", "status 1", SignInMachine::kRefreshFailed},
                          ReplyShape{"Empty", "", SignInMachine::kRefreshFailed})),
    [](const auto& info) {
        // Joins the two names, as in "Schedules_StatusZero", which keeps the 25 names distinct.
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// ---- What each reply does to the copy ----

namespace {

// Mask 127 is 1+2+4+8+16+32+64, one bit for each day of the week.
const std::string kSchedules =
    R"({"status":1,"data":[{"id":1,"camera_id":5,"from":"0000","to":"2359","schedule_mask":127}]})";
const std::string kStoragePlans =
    R"({"status":1,"list":[{"id":12,"account_id":9,"camera_id":5,"plan":"p24","active":1}]})";
const std::string kCameras = R"({"status":1,"list":[{"id":5,"name":"porch","hub_id":0}]})";

}  // namespace

// The id serves as the probe: looking up an unknown schedule gives -1, so reading 1 again proves
// that the first record is still stored.
TEST_F(RefreshTest, ScheduleReplyReplacesTheListOnlyOnSuccess) {
    AccountRefreshes::onScheduleListReply(*m_account, reply(0x66, kSchedules));
    EXPECT_EQ(m_account->getCameraScheduleData(1).iScheduleId, 1);
    // The empty "data" array would empty the list if the handler ignored the zero status.
    AccountRefreshes::onScheduleListReply(*m_account, reply(0x66, R"({"status":0,"data":[]})"));
    EXPECT_EQ(m_account->getCameraScheduleData(1).iScheduleId, 1);
    // Success without "data" leaves the list as it was.
    AccountRefreshes::onScheduleListReply(*m_account, reply(0x66, R"({"status":1})"));
    EXPECT_EQ(m_account->getCameraScheduleData(1).iScheduleId, 1);
}

// The refused reply comes first, while no plan with id 12 is stored, so the -1 of a failed lookup
// shows that nothing was taken from it.
TEST_F(RefreshTest, StoragePlanReplyReplacesThePlansOnlyOnSuccess) {
    AccountRefreshes::onStoragePlanListReply(*m_account, reply(0x83, R"({"status":"1","list":[{"id":12,"camera_id":5}]})"));
    EXPECT_EQ(m_account->getStorageSpaceDataById(12).iBillingId, -1);
    AccountRefreshes::onStoragePlanListReply(*m_account, reply(0x83, kStoragePlans));
    EXPECT_EQ(m_account->getStorageSpaceDataById(12).iBillingId, 12);
}

// A failed reply must not tell the application, even though it carries a list. Camera 7 is in that
// refused list and camera 5 in the accepted one.
TEST_F(RefreshTest, CameraListReplyFillsTheListAndTellsTheApplicationOnce) {
    AccountRefreshes::onCameraListReply(*m_account, reply(0x24, R"({"status":0,"list":[{"id":7}]})"));
    EXPECT_EQ(m_refreshPort.cameraLists, 0);
    AccountRefreshes::onCameraListReply(*m_account, reply(0x24, kCameras));
    EXPECT_EQ(m_refreshPort.cameraLists, 1);
    // The account keeps cameras in two lists. The sum checks that one camera is stored in total
    // without depending on which list it went to.
    EXPECT_EQ(m_account->getCameraList().size() + m_account->getOtherCameraList().size(), 1u);
}

TEST_F(RefreshTest, BindedPlanReplyReplacesThePlanFromItsKeys) {
    // The three times are 100, 200 and 300 and the two plan ids differ, so keys mixed up between
    // members would show in the checks below.
    AccountRefreshes::onBindedPlanReply(
        *m_account, reply(0xB3, R"({"status":1,"accountId":9,"DID":"V10-0001-TEST","const_start":100,)"
                                R"("end":300,"motion_start":200,"const_plan_id":"week_const",)"
                                R"("motion_plan_id":"week_motion"})"));
    strTag_Binded_Plan plan = m_account->getBindedPlan();
    EXPECT_EQ(plan.accountId, 9);
    EXPECT_EQ(plan.DID, "V10-0001-TEST");
    EXPECT_EQ(plan.const_start, 100u);
    EXPECT_EQ(plan.motion_start, 200u);
    EXPECT_EQ(plan.end, 300u);
    EXPECT_EQ(plan.const_plan_id, "week_const");
    EXPECT_EQ(plan.motion_plan_id, "week_motion");

    // A failure keeps it; a bare success empties it.
    AccountRefreshes::onBindedPlanReply(*m_account, reply(0xB3, R"({"status":0,"DID":"other"})"));
    // The refused reply names another DID, so a handler that stored before testing the status
    // would be caught here.
    EXPECT_EQ(m_account->getBindedPlan().DID, "V10-0001-TEST");
    AccountRefreshes::onBindedPlanReply(*m_account, reply(0xB3, R"({"status":1})"));
    // The variable is a copy of the plan, so it has to be fetched again to see what the last reply
    // did.
    plan = m_account->getBindedPlan();
    EXPECT_EQ(plan.DID, "");
    EXPECT_EQ(plan.accountId, 0);
    // One sum covers the three times; with the earlier values left in place it would be 600.
    EXPECT_EQ(plan.const_start + plan.motion_start + plan.end, 0u);
    EXPECT_EQ(plan.const_plan_id + plan.motion_plan_id, "");
}

TEST_F(RefreshTest, StorageKeysReplySetsAllFiveKeysOnlyOnSuccess) {
    AccountRefreshes::onStorageKeysReply(
        *m_account, reply(0xB1, R"({"status":1,"SecretAccessKey":"s","AccessKeyId":"i","UserName":"u",)"
                                R"("region":"r","bucket":"b"})"));
    // Each key has its own one-letter value and the getters are joined in a fixed order, so
    // "siurb" fails if a key is missing or stored under another one.
    EXPECT_EQ(m_account->getSecretAccessKey() + m_account->getAccessKeyId() + m_account->getS3UserName() +
                  m_account->getS3Region() + m_account->getS3Bucket(),
              "siurb");
    // This refused reply holds a different bucket, so the "b" read next can only be the value
    // stored before.
    AccountRefreshes::onStorageKeysReply(*m_account, reply(0xB1, R"({"status":0,"bucket":"x"})"));
    EXPECT_EQ(m_account->getS3Bucket(), "b");
    // A bare success empties all five.
    AccountRefreshes::onStorageKeysReply(*m_account, reply(0xB1, R"({"status":1})"));
    EXPECT_EQ(m_account->getSecretAccessKey() + m_account->getAccessKeyId() + m_account->getS3UserName() +
                  m_account->getS3Region() + m_account->getS3Bucket(),
              "");
}

// No refresh state is checked for this reply, only the catalogue, which is probed by looking a
// plan up by its id.
TEST_F(RefreshTest, PlanDetailsReplyRebuildsTheCatalogueWithoutAStatusTestHere) {
    AccountRefreshes::onPlanInfoReply(
        *m_account, reply(0x87, R"({"status":1,"list":[{"plan_id":"p24","plan_name":"n","plan_period":24}]})"));
    EXPECT_EQ(m_account->getPlanInfoById("p24").strPlanId, "p24");
    // A failed reply leaves the catalogue empty only when it was empty; this one is kept.
    AccountRefreshes::onPlanInfoReply(*m_account, reply(0x87, "not json"));
    EXPECT_EQ(m_account->getPlanInfoById("p24").strPlanId, "p24");
}

struct DriveCase {
    const char* name;
    std::string payload;
    // The calls expected at the port, in order. An empty vector means the port must not be called
    // at all.
    std::vector<std::pair<std::string, std::string>> tokens;
};
inline void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

// Gets the swapped port from RefreshTest, where the token pairs are recorded.
class DriveTokens : public RefreshTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DriveTokens, SuccessHandsBothTokensToLocalStorage) {
    AccountRefreshes::onGoogleDriveTokenReply(*m_account, reply(0x88, GetParam().payload));
    // Comparing whole vectors also catches a second call or a call made after a failed reply.
    EXPECT_EQ(m_refreshPort.driveTokens, GetParam().tokens);
}

// A success without "refreshToken" is still handed over, with an empty second token. StatusZero
// and StatusAsText carry an access token, so their empty results come from the status and not from
// a missing key.
INSTANTIATE_TEST_SUITE_P(
    Refreshes, DriveTokens,
    ::testing::Values(DriveCase{"Both", R"({"status":1,"accessToken":"a","refreshToken":"r"})", {{"a", "r"}}},
                      DriveCase{"NoRefreshToken", R"({"status":1,"accessToken":"a"})", {{"a", ""}}},
                      DriveCase{"StatusZero", R"({"status":0,"accessToken":"a"})", {}},
                      DriveCase{"StatusAsText", R"({"status":"1","accessToken":"a"})", {}},
                      DriveCase{"NotJson", "accessToken", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RefreshTest, DriveTokenRequestSendsOneFrameAndKeepsNoState) {
    m_account->updateGoogleDriveToken();
    // Must be an ASSERT: the next line takes front(), which is undefined on an empty vector.
    ASSERT_EQ(m_refreshPort.framesOf(0x88).size(), 1u);
    const SentFrame frame = m_refreshPort.framesOf(0x88).front();
    EXPECT_EQ(frame.type, 0);
    EXPECT_EQ(frame.payload, "{}");
    EXPECT_EQ(frame.mode, 254);
    EXPECT_EQ(frame.dest, 0xFFFFFFFFu);
}

// ---- Sound frames from the cloud ----

namespace {

// The first byte of the payload says whether a talk runs, and the bytes after it are the audio
// chunk.
NetworkRecData sound(std::string payload) { return reply(0x50, std::move(payload), 0); }

}  // namespace

TEST_F(RefreshTest, SoundWhileTheAlarmSoundsChangesNothing) {
    m_account->setIsAlarm(true);
    // The literal is split because a hex escape takes all the hex digits that follow it: "\x01abc"
    // would be read as one escape, not as the byte 1 and three letters.
    AccountRefreshes::onPlayerSound(*m_account, sound("\x01" "abc"));
    // Built by count, since a literal holding a zero byte would turn into an empty string. Without
    // the alarm this frame would end the talk and set the status to 2, so both the start and the
    // end are shown to be ignored.
    AccountRefreshes::onPlayerSound(*m_account, sound(std::string(1, '\0')));
    EXPECT_EQ(m_refreshPort.talkStatus, 0);
    EXPECT_TRUE(m_refreshPort.chunks.empty());
    EXPECT_TRUE(m_refreshPort.frames.empty());
}

// A frame holding just the start byte is still passed on as a chunk, an empty one, so the count of
// chunks equals the count of frames.
TEST_F(RefreshTest, OnlyTheByteOneStartsATalkWithAnEmptyChunkAndOneReport) {
    m_account->setUserId(77);
    AccountRefreshes::onPlayerSound(*m_account, sound("\x01"));
    EXPECT_EQ(m_refreshPort.talkStatus, 1);
    EXPECT_EQ(m_refreshPort.chunks, std::vector<std::string>{""});
    const std::vector<SentFrame> reports = m_refreshPort.framesOf(0x0E);
    // The checks below index the first report, so the test has to stop here if there is none.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, 0);
    EXPECT_EQ(reports[0].mode, 254);
    const MYJson::Value body = jsonFromString(reports[0].payload);
    // The report is an array with one activity object, not a bare object, so the shape is checked
    // before body[0] is read.
    ASSERT_TRUE(body.isArray());
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(JsonRead::readString(body[0], "camera_activity"), "SOUND_PLAY");
    EXPECT_EQ(JsonRead::readInt(JsonRead::member(body[0], "info"), "user_id"), 77);
    // The account in this test is given a user id but no camera, so only the presence of
    // "camera_id" is checked.
    EXPECT_TRUE(JsonRead::hasMember(JsonRead::member(body[0], "info"), "camera_id"));
}

TEST_F(RefreshTest, TwoChunksOfATalkSendOneReport) {
    // The first chunk leaves the talk status at 1. The second then finds a running talk, so its
    // audio is passed on without another report.
    AccountRefreshes::onPlayerSound(*m_account, sound("\x01" "ab"));
    AccountRefreshes::onPlayerSound(*m_account, sound("\x01" "cd"));
    EXPECT_EQ(m_refreshPort.framesOf(0x0E).size(), 1u);
    EXPECT_EQ(m_refreshPort.chunks, (std::vector<std::string>{"ab", "cd"}));
}

TEST_F(RefreshTest, FirstByteOtherThanOneOrNoneEndsTheTalk) {
    // Three ways to end a talk: a zero byte followed by data, another non-one byte, and no byte at
    // all. The empty payload must be handled without reading a first byte.
    for (const std::string& payload : {std::string(1, '\0') + "ab", std::string("\x02"), std::string()}) {
        // Set back to 1 in each round, so the 2 expected below comes from this payload and not
        // from the round before.
        m_refreshPort.talkStatus = 1;
        AccountRefreshes::onPlayerSound(*m_account, sound(payload));
        EXPECT_EQ(m_refreshPort.talkStatus, 2);
    }
    // The "ab" behind the zero byte must not reach the player as audio.
    EXPECT_TRUE(m_refreshPort.chunks.empty());
    // The next talk reports again.
    AccountRefreshes::onPlayerSound(*m_account, sound("\x01" "x"));
    // The count covers the whole test, so it also shows that the three endings sent no report of
    // their own.
    EXPECT_EQ(m_refreshPort.framesOf(0x0E).size(), 1u);
}

// ---- The recording-type decision once both plan lists are in ----

namespace {

// Its plan id "p24" is the one kHubPlan refers to.
const std::string kCatalogue = R"({"status":1,"list":[{"plan_id":"p24","plan_name":"n","plan_period":24}]})";
// Camera 44 is the id that hubCamera() sets, which makes this plan the hub camera's own.
const std::string kHubPlan = R"({"status":1,"list":[{"id":12,"account_id":9,"camera_id":44,"plan":"p24"}]})";
// A successful reply with no plans, which counts as an answer and so lets the decision run, unlike
// a failed one.
const std::string kNoPlans = R"({"status":1,"list":[]})";
const std::string kBoundPlan = R"({"status":1,"DID":"V10-0001-TEST"})";

}  // namespace

// Drives the decision through the two plan replies and reads its result from the 0x22 frames the
// account sends.
class RecordingDecision : public RefreshTest {
protected:
    // The hub camera as the cloud last edited it (id 44), with these settings; forgets
    // what was sent so far.
    void hubCamera(const std::string& parameters) {
        MYJson::Value edit(MYJson::objectValue);
        edit["cameraId"] = 44;
        // The settings travel as JSON text inside the JSON edit, not as a nested object.
        edit["parameters"] = parameters;
        m_account->getCameraData()->setCameraData(jsonToString(edit));
        // Cleared last, so frames sent while the edit is taken in are dropped as well and
        // pushedSettings() sees only what follows.
        m_refreshPort.frames.clear();
    }
    // The settings of each camera edit pushed to the cloud.
    std::vector<MYJson::Value> pushedSettings() const {
        std::vector<MYJson::Value> out;
        for (const SentFrame& f : m_refreshPort.framesOf(0x22)) {
            // Parsed twice: once for the frame's body and again for the settings text held in
            // "parameters".
            out.push_back(jsonFromString(JsonRead::readString(f.json(), "parameters")));
        }
        return out;
    }
    void storagePlans(const std::string& text) {
        AccountRefreshes::onStoragePlanListReply(*m_account, reply(0x83, text));
    }
    void boundPlan(const std::string& text = kBoundPlan) {
        AccountRefreshes::onBindedPlanReply(*m_account, reply(0xB3, text));
    }
};

// An existing recording_type stops the push, so hubCamera("{}") comes before each later step to
// give settings without one. The frames are cleared along with it, so each count belongs to its
// own step.
TEST_F(RecordingDecision, RunsOnlyOnceBothListsAreInAndAgainAfterEachLaterSuccess) {
    m_account->updatePlanInfo(kCatalogue);
    hubCamera("{}");
    // With the bound plan marked as asked, the storage plan reply that follows must store its plan
    // but leave the decision waiting.
    machine().setRefreshState(SignInMachine::kBindedPlan, SignInMachine::kRefreshAsked);

    storagePlans(kHubPlan);
    EXPECT_EQ(m_account->getStorageSpaceDataById(12).iBillingId, 12);
    EXPECT_TRUE(pushedSettings().empty()) << "the bound plan is still asked for";

    boundPlan();
    // This reply moves the bound plan from asked to answered, which completes the pair and lets
    // the decision run.
    EXPECT_EQ(pushedSettings().size(), 1u);

    hubCamera("{}");
    // Both lists are already in, so this one success is enough to run the decision again.
    storagePlans(kHubPlan);
    EXPECT_EQ(pushedSettings().size(), 1u);

    hubCamera("{}");
    boundPlan();
    EXPECT_EQ(pushedSettings().size(), 1u);

    // Failures decide nothing.
    hubCamera("{}");
    storagePlans(R"({"status":0})");
    // The status is text here, so the reply counts as failed just like the zero status above.
    boundPlan(R"({"status":"1"})");
    EXPECT_TRUE(pushedSettings().empty());
}

struct DecisionCase {
    const char* name;
    std::string parameters;  // the hub camera's settings before
    // Whether the plan details are loaded before the replies arrive.
    bool catalogue;
    std::string storagePlans;
    // Keys not listed are left unchecked in the push, except "e2ee_storage", which must not be on
    // unless it is listed.
    MYJson::Value pushed;  // keys the one push must hold (null: no push)
};
inline void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class DecisionOutcome : public RecordingDecision, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(DecisionOutcome, PushesTheHubCameraAsTheStepsSay) {
    const DecisionCase& c = GetParam();
    // The catalogue and the camera must be in place before the replies, because those trigger the
    // decision.
    if (c.catalogue) m_account->updatePlanInfo(kCatalogue);
    hubCamera(c.parameters);
    storagePlans(c.storagePlans);
    boundPlan();
    const std::vector<MYJson::Value> pushes = pushedSettings();
    if (c.pushed.isNull()) {
        EXPECT_TRUE(pushes.empty());
        return;
    }
    // Both replies together may lead to one push, not one for each.
    ASSERT_EQ(pushes.size(), 1u);
    for (const std::string& key : c.pushed.getMemberNames()) {
        EXPECT_EQ(JsonRead::readInt(pushes[0], key), JsonRead::readInt(c.pushed, key)) << key;
    }
    // Guards the cases where end-to-end storage must stay off; without it a push that wrongly
    // turned it on would pass.
    if (!c.pushed.isMember("e2ee_storage")) {
        EXPECT_FALSE(JsonRead::readBool(pushes[0], "e2ee_storage"));
    }
}

// SavesLocally and NoPayPlanCatalogue each differ from NoStoragePlanTurnsEndToEndOn in one input,
// the setting or the missing catalogue, and that alone keeps e2ee_storage off. HasAStoragePlan
// does the same with the plan list. In the last case recording_type is 0, which shows that its
// presence counts and not its value.
INSTANTIATE_TEST_SUITE_P(
    Refreshes, DecisionOutcome,
    ::testing::Values(
        DecisionCase{"SavesLocally", R"({"video_save_local":1})", true, kNoPlans,
                     jsonFromString(R"({"recording_type":1})")},
        DecisionCase{"NoPayPlanCatalogue", "{}", false, kNoPlans, jsonFromString(R"({"recording_type":1})")},
        DecisionCase{"NoStoragePlanTurnsEndToEndOn", "{}", true, kNoPlans,
                     jsonFromString(R"({"e2ee_storage":1,"recording_type":1})")},
        DecisionCase{"HasAStoragePlan", "{}", true, kHubPlan, jsonFromString(R"({"recording_type":1})")},
        DecisionCase{"RecordingTypeAlreadySetSendsNothing", R"({"recording_type":0})", false, kNoPlans,
                     MYJson::Value()}),
    [](const auto& info) { return std::string(info.param.name); });
