// The sign-in's tick rules against a recording stand-in for its neighbours: what each
// step sends, the countdown, the link-down rule, the refresh states and checkVersion.

#include <gtest/gtest.h>

#include <memory>

#include "tests/core/account/SignInFixture.h"

namespace {
// The port of the link decides how the machine treats an idle hub: with kRegisterPort both in the
// settings and on the link a tick starts a sign-in, with kAppPort it leaves the hub alone.
constexpr uint32_t kRegisterPort = 18004;
constexpr uint32_t kAppPort = 18005;

// Nothing here reaches a network. m_port keeps the frames it accepts, the tests play the server by
// calling the reply handlers themselves, and time passes only by the seconds given to tick().
class SignInSteps : public RecordedSignInTest<> {
protected:
    void SetUp() override {
        RecordedSignInTest::SetUp();
        store()->setIntegerForKey("RegisterserverPort", kRegisterPort);
        store()->setStringForKey("RegisterserverDomain", "register.test");
        // Starting on the app server's port keeps the registration-server rule out of the other
        // tests. On the register port a tick would throw a test that begins at step 12 or 14 back
        // to step 0.
        m_port.currentPort = kAppPort;
        // A non-zero address id counts as already registered, so the ticks go on to the later
        // requests instead of waiting for a registration.
        m_account->setAddrId(100001);
        m_account->setSerialNumber("V10-0001-TEST");
    }
    void tick(float elapsed = 0.1f) { machine().tick(elapsed); }
};

TEST_F(SignInSteps, RegistrationServerRuleStartsASignInFromIdleOrSignedIn) {
    m_port.currentPort = kRegisterPort;
    // Idle, signed in and waiting for the hub info all give way to the rule, so each round ends at
    // step 1 whatever step it began with.
    for (int32_t step : {-1, 12, 14}) {
        m_port.frames.clear();
        m_account->setLoginStep(step);
        m_account->setIsLogin(true);
        // The stored user id and token select the token form: the request then carries userId 7
        // and no email member.
        store()->setIntegerForKey("UserId", 7);
        store()->setStringForKey("Token", "00112233445566778899aabbccddeeff");
        tick();
        // Step 0 and, on the same tick, the token form of the server-info request.
        EXPECT_EQ(m_account->getLoginStep(), 1) << step;
        ASSERT_EQ(m_port.framesOf(0x05).size(), 1u) << step;
        const MYJson::Value request = m_port.frames[0].json();
        EXPECT_EQ(request["userId"].asInt(), 7);
        EXPECT_FALSE(request.isMember("email"));
        EXPECT_EQ(m_port.frames[0].mode, 255);
        EXPECT_FLOAT_EQ(machine().loginStepTimeout(), 60.0f);
        // The refusal ends the wait and its countdown, so the 60 s seen in the next round were
        // armed by that round's own request.
        machine().onGetServerInfoReply("{\"status\":0}");
    }
    // On an app server an idle hub stays idle.
    m_port.currentPort = kAppPort;
    // This is the same idle step as in the first round above, with only the port changed, so the
    // port alone makes the difference.
    m_account->setLoginStep(-1);
    m_port.frames.clear();
    tick();
    EXPECT_EQ(m_account->getLoginStep(), -1);
    EXPECT_TRUE(m_port.frames.empty());
}

TEST_F(SignInSteps, EmailFormNeedsBothCredentials) {
    m_account->setLoginStep(0);
    m_account->setEmail("a@b.test");
    // Several ticks show that the missing password blocks the request altogether and does not
    // merely delay it by a tick.
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_TRUE(m_port.frames.empty());
    EXPECT_EQ(m_account->getLoginStep(), 0);
    m_account->setLoginStep(10);
    tick();
    EXPECT_TRUE(m_port.frames.empty());
    EXPECT_EQ(m_account->getLoginStep(), 10);

    // Only the password was missing: the very next tick sends the login and moves from 10 to 11.
    m_account->setPassword("pw");
    tick();
    ASSERT_EQ(m_port.framesOf(0x11).size(), 1u);
    const MYJson::Value login = m_port.frames[0].json();
    EXPECT_EQ(login["timezone"].asString(), "UTC");
    EXPECT_EQ(login["mode"].asInt(), 3);
    EXPECT_EQ(login["socket_version"].asInt(), 2);
    // The session key is the login's token, set before the request left.
    EXPECT_EQ(KZBUtils::aToHexString(m_account->getAESKey()), login["token"].asString());
    EXPECT_EQ(m_account->getLoginStep(), 11);
}

TEST_F(SignInSteps, RefusedSendKeepsTheStepAndTriesAgainWithANewKey) {
    m_account->setEmail("a@b.test");
    m_account->setPassword("pw");
    m_account->setLoginStep(10);
    // A refused frame is not recorded, and the step advances only once the port has taken the
    // frame.
    m_port.acceptFrames = false;
    tick();
    const std::string firstKey = m_account->getAESKey();
    tick();
    EXPECT_EQ(m_account->getLoginStep(), 10);
    // The key is drawn before the send is tried, so a refused try still replaces it. Two refused
    // ticks leave step 10 and a second key; the third tick is accepted and gives step 11.
    EXPECT_NE(m_account->getAESKey(), firstKey);
    m_port.acceptFrames = true;
    tick();
    EXPECT_EQ(m_account->getLoginStep(), 11);
}

TEST_F(SignInSteps, CountdownFiresOnceOnTheTickAfterItPassesZero) {
    m_account->setLoginStep(2);
    // Sending the step 2 request moves to step 3 and arms the 60 s countdown that the rest of the
    // test runs down.
    tick();
    ASSERT_EQ(m_account->getLoginStep(), 3);
    m_port.connectState = 0;  // the countdown runs with the link down too
    // 600 ticks of 0.1 s use up about 60 s without a report. Two more follow because passing zero
    // and acting on it happen on different ticks.
    for (int i = 0; i < 600; ++i) tick(0.1f);
    EXPECT_TRUE(m_port.errorReports.empty());
    tick(0.1f);  // below 0 now (float steps land a little past 60)
    tick(0.1f);
    ASSERT_EQ(m_port.errorReports.size(), 1u);
    EXPECT_EQ(m_account->getLoginStep(), 0);
    EXPECT_EQ(m_port.currentHost, "register.test");
    EXPECT_EQ(m_port.currentPort, kRegisterPort);
    EXPECT_FLOAT_EQ(machine().loginStepTimeout(), SignInMachine::kTimeoutIdle);
    // Another 100 s is longer than a whole countdown, so a second report would show up here if
    // firing had not set the countdown back to idle.
    for (int i = 0; i < 100; ++i) tick(1.0f);
    EXPECT_EQ(m_port.errorReports.size(), 1u);
    const MYJson::Value report = jsonFromString(m_port.errorReports[0]);
    EXPECT_EQ(report["addr_id"].asUInt(), 100001u);
    EXPECT_EQ(report["info"]["SerialNumber"].asString(), "V10-0001-TEST");
}

TEST_F(SignInSteps, LinkDownRestartsALoginThatLostItsToken) {
    struct Case {
        bool isLogin;
        std::string token;
        int32_t step;
        int32_t expected;
    };
    // Only step 11 with an empty token is moved: to 10 when the account is logged in, to 0 when it
    // is not. A token that is still there keeps step 11, and steps 3 and 14 stay even with the
    // token empty.
    for (const Case& c : {Case{true, "", 11, 10}, Case{false, "", 11, 0}, Case{true, "t", 11, 11},
                          Case{true, "", 3, 3}, Case{false, "", 14, 14}}) {
        m_account->setIsLogin(c.isLogin);
        m_account->setToken(c.token);
        m_account->setLoginStep(c.step);
        m_port.connectState = 2;
        tick();
        EXPECT_EQ(m_account->getLoginStep(), c.expected) << c.isLogin << c.token << c.step;
        EXPECT_TRUE(m_port.frames.empty());
    }
}

TEST_F(SignInSteps, RefreshStatesAskAgainOnFailureAtOnceAndOnSilenceAfterFifteenSeconds) {
    m_account->setLoginStep(12);
    // Both calls send at once, without a tick, and start the wait for a reply. The other lists
    // stay idle, which is why the frame count holds at two.
    machine().updateScheduleData();
    machine().updateBindedplan();
    ASSERT_EQ(m_port.frames.size(), 2u);
    EXPECT_EQ(m_port.frames[1].json()["DID"].asString(), "V10-0001-TEST");
    // 148 ticks make 14.8 s, just short of the 15 s limit; the two ticks after them reach it and
    // each of the two requests goes out a second time.
    for (int i = 0; i < 148; ++i) tick(0.1f);
    EXPECT_EQ(m_port.frames.size(), 2u);
    tick(0.1f);
    tick(0.1f);
    EXPECT_EQ(m_port.framesOf(0x66).size(), 2u);
    EXPECT_EQ(m_port.framesOf(0xB3).size(), 2u);

    for (auto list : {SignInMachine::kSchedules, SignInMachine::kCameraList, SignInMachine::kPayList,
                      SignInMachine::kBindedPlan, SignInMachine::kStorageKeys}) {
        // A failed state is due on the next tick, with no 15 s wait. It also replaces the waiting
        // state that the schedules and the binded plan still have from above.
        machine().setRefreshState(list, SignInMachine::kRefreshFailed);
    }
    m_port.frames.clear();
    tick();
    // In the tick's order, every failed list at once.
    std::vector<uint8_t> cmds;
    for (const SentFrame& f : m_port.frames) cmds.push_back(f.cmd);
    EXPECT_EQ(cmds, (std::vector<uint8_t>{0x66, 0x24, 0x83, 0xB3, 0xB1}));

    // Not enabled: nothing asked and no event tick.
    EXPECT_GT(m_port.eventTime, 0.0f);
    m_account->setIsEnabled(false);
    machine().setRefreshState(SignInMachine::kSchedules, SignInMachine::kRefreshFailed);
    m_port.frames.clear();
    // The event time has to be above zero and then stand still, otherwise an unchanged value would
    // prove nothing about the disabled account.
    const float events = m_port.eventTime;
    tick();
    EXPECT_TRUE(m_port.frames.empty());
    EXPECT_EQ(m_port.eventTime, events);
}

TEST_F(SignInSteps, HubInfoRequestCarriesTheDeviceTextOnce) {
    // The device text is used up when the request is built, not when it is accepted. A retry after
    // a refused send therefore goes out with a null camera name and an empty hub name.
    m_account->setDeviceInfo(
        "{\"name\":\"Cam\",\"devicename\":\"Hub\",\"is_live\":1,\"video_bandwidth\":3,\"video_level\":2}");
    m_account->setLoginStep(13);
    m_port.acceptFrames = false;
    tick();
    m_port.acceptFrames = true;
    tick();  // the first try was refused: the device text is already gone
    ASSERT_EQ(m_port.framesOf(0x7E).size(), 1u);
    const MYJson::Value second = m_port.frames[0].json();
    EXPECT_TRUE(second["cameraInfo"]["name"].isNull());
    EXPECT_EQ(second["hubInfo"]["name"].asString(), "");
    EXPECT_EQ(m_account->getLoginStep(), 14);

    // The text has to be set again, since the refused try above emptied it.
    m_account->setDeviceInfo(
        "{\"name\":\"Cam\",\"devicename\":\"Hub\",\"is_live\":1,\"video_bandwidth\":3,\"video_level\":2}");
    m_account->setLoginStep(13);
    m_port.frames.clear();
    tick();
    const MYJson::Value request = m_port.frames.at(0).json();
    const MYJson::Value camera = request["cameraInfo"];
    EXPECT_EQ(camera["name"].asString(), "Cam");
    EXPECT_EQ(camera["rtsp_port"].asInt(), 554);
    EXPECT_EQ(camera["http_port"].asInt(), 8088);
    EXPECT_EQ(camera["password"].asString().size(), 10u);
    // The ten-character camera password is made anew for each request, so a retry does not repeat
    // the earlier one.
    EXPECT_NE(camera["password"].asString(), second["cameraInfo"]["password"].asString());
    // The parameters member is JSON held as a string inside the JSON request, so it needs a parse
    // of its own. A key the device text lacks may come out null, as has_audio does, or filled in,
    // as the frame rate and bit rate are.
    const MYJson::Value parameters = jsonFromString(camera["parameters"].asString());
    EXPECT_EQ(parameters["is_live"].asInt(), 1);
    EXPECT_TRUE(parameters["has_audio"].isNull());
    EXPECT_EQ(parameters["video_framerate"].asInt(), 9);
    EXPECT_EQ(parameters["video_bitrate"].asInt(), 4);
    EXPECT_EQ(parameters["video_bandwidth"].asInt(), 3);
    EXPECT_EQ(parameters["video_size"].asString(), "1920x1080");
    EXPECT_EQ(parameters["cameraVideoSizes"].size(), 2u);
    EXPECT_EQ(request["hubInfo"]["name"].asString(), "Hub");
    EXPECT_EQ(request["hubInfo"]["type"].asInt(), 2);
    EXPECT_EQ(m_account->getDeviceInfo(), "");
}

TEST_F(SignInSteps, HubInfoReplyCreatesNoSecondController) {
    // An existing controller stands for an earlier sign-in of the same run. The reply must still
    // finish the sign-in at step 12, but without making another one.
    m_port.controllerExists = true;
    machine().onHubInfoReply(
        R"({"status":1,"cameraInfo":{"id":5001,"parameters":"{\"is_live\":1}"},"hubInfo":{"id":6}})");
    EXPECT_EQ(m_port.controllersCreated, 0);
    EXPECT_EQ(m_account->getLoginStep(), 12);
    EXPECT_TRUE(m_account->getIsLogin());
    EXPECT_FALSE(m_account->getIsSendUDP());
    EXPECT_EQ(m_account->getCameraInfo().iCameraId, 5001u);
    // The binded plan goes out directly, its refresh state untouched.
    EXPECT_EQ(m_port.framesOf(0xB3).size(), 1u);
    // An idle state is not watched by the 15 s repeat, so this direct request is not asked again
    // if it stays unanswered.
    EXPECT_EQ(machine().refreshState(SignInMachine::kBindedPlan), SignInMachine::kRefreshIdle);
    // The camera's settings were applied (detection switched on first).
    EXPECT_EQ(m_port.count("motionDetect on"), 1u);
}

TEST_F(SignInSteps, ShortRepliesMoveTheSteps) {
    struct Case {
        const char* name;
        void (SignInMachine::*handler)(const std::string&);
        const char* payload;
        int32_t expected;
    };
    // The cases share one account and one store, and the checks after the loop read what they
    // leave behind together, so a new or moved case can change those results.
    const Case cases[] = {
        {"server info without serverInfo", &SignInMachine::onGetServerInfoReply, "{\"status\":1}", 0},
        {"server info not JSON", &SignInMachine::onGetServerInfoReply, "<html>", 0},
        {"server info", &SignInMachine::onGetServerInfoReply,
         "{\"status\":1,\"serverInfo\":{\"server_ip\":\"10.0.0.9\",\"server_port\":70000}}", 2},
        {"address info refused", &SignInMachine::onGetAddrInfoReply, "{\"status\":0}", 2},
        {"address info without web_protocol", &SignInMachine::onGetAddrInfoReply,
         "{\"status\":1,\"info\":{\"public_key\":\"PEM\"}}", 10},
    };
    // The address is set beforehand so that the reply without web_protocol can be seen to leave it
    // alone.
    store()->setStringForKey("webAPIAddr", "http://kept");
    for (const Case& c : cases) {
        // Every case starts from step 1, the address-info ones too: the resulting step comes from
        // the reply, not from the step before it.
        m_account->setLoginStep(1);
        (machine().*c.handler)(c.payload);
        EXPECT_EQ(m_account->getLoginStep(), c.expected) << c.name;
        EXPECT_FLOAT_EQ(machine().loginStepTimeout(), SignInMachine::kTimeoutIdle) << c.name;
    }
    EXPECT_EQ(m_port.currentHost, "10.0.0.9");
    // The port is cut to 16 bits: 70000 - 65536 = 4464. The link and the settings get the same
    // value.
    EXPECT_EQ(m_port.currentPort, 4464u);
    EXPECT_EQ(store()->getIntegerForKey("AppserverPort"), 4464);
    EXPECT_EQ(store()->getStringForKey("webAPIAddr"), "http://kept");
    EXPECT_EQ(m_account->getServerRSAKey(), "PEM");
    // The two failed server-info replies each report a link result; the accepted one and both
    // address-info replies report none.
    EXPECT_EQ(m_port.loginResults.size(), 2u);
}

TEST_F(SignInSteps, CheckVersionAnswersAPendingUpdate) {
    struct Case {
        const char* firmware;
        const char* target;
        int32_t status;
    };
    // Status 1 is not limited to equal versions: 1.0 with target 2 gives 1 as well, while 1.0.27
    // with target 1.0 gives 0.
    for (const Case& c : {Case{"1.0.27", "1.0.27", 1}, Case{"1.0.27", "1.0.28", 0}, Case{"1.0.27", "1.0", 0},
                          Case{"1.0", "2", 1}}) {
        m_account->setFirmwareVersion(c.firmware);
        store()->setStringForKey("update_version_number", c.target);
        // An accepted answer clears the flag, so each case has to raise it again. The answer goes
        // to the source id stored with it, here 321.
        store()->setBoolForKey("update_firmware", true);
        store()->setIntegerForKey("update_firmware_src", 321);
        m_port.frames.clear();
        m_port.calls.clear();
        machine().checkVersion();
        ASSERT_EQ(m_port.frames.size(), 1u) << c.target;
        EXPECT_EQ(m_port.frames[0].cmd, 0x58);
        EXPECT_EQ(m_port.frames[0].type, 1);
        EXPECT_EQ(m_port.frames[0].dest, 321u);
        EXPECT_EQ(m_port.frames[0].json()["status"].asInt(), c.status) << c.firmware << " " << c.target;
        EXPECT_EQ(m_port.count("saveBydefaultInfo"), c.status == 1 ? 1u : 0u);
        EXPECT_FALSE(store()->getBoolForKey("update_firmware"));
    }
    // Refused: the flag stays for the next login.
    store()->setBoolForKey("update_firmware", true);
    m_port.acceptFrames = false;
    machine().checkVersion();
    EXPECT_TRUE(store()->getBoolForKey("update_firmware"));
    m_port.acceptFrames = true;
    // The target version and the source id are still stored, so the lowered flag alone keeps
    // checkVersion silent.
    store()->setBoolForKey("update_firmware", false);
    m_port.frames.clear();
    machine().checkVersion();
    EXPECT_TRUE(m_port.frames.empty());
}

TEST_F(SignInSteps, AccountLoginOnlyWhileNoAccountIsLinked) {
    // A non-zero account id makes accountLogin return before it stores the credentials, drops the
    // link or reports a result.
    m_account->setAccountId(5);
    m_account->accountLogin("a@b.test", "pw", "code");
    EXPECT_EQ(m_account->getEmail(), "");
    EXPECT_EQ(m_port.disconnects, 0);
    EXPECT_TRUE(m_port.loginResults.empty());

    m_account->setAccountId(0);
    // The login flag is raised first so that the check below shows the new request clearing it.
    m_account->setIsLogin(true);
    m_account->accountLogin("a@b.test", "pw", "code");
    EXPECT_EQ(m_account->getLoginStep(), 0);
    EXPECT_FALSE(m_account->getIsLogin());
    EXPECT_EQ(jsonFromString(m_account->getDeviceInfo())["devicename"].asString(), "VavezirareRiv");
    EXPECT_EQ(savedStore()["RegisterserverPort"].asInt(), 18004);
    EXPECT_EQ(m_port.disconnects, 1);
    // The request puts the built-in registration server in place of the register.test set for this
    // fixture. A test that needs its own server must set the address again after accountLogin.
    EXPECT_EQ(m_port.currentHost, REGISTER_SERVERR_DOMAIN);
    EXPECT_EQ(m_account->getRegisterServerIp(), REGISTER_SERVERR_IP);
}
}  // namespace
