// The settings a login reply carries: what each key sets, what an absent or wrong-kind key
// leaves, and the refresh requests that follow.

#include <gtest/gtest.h>

#include <memory>

#include "core/account/AccountLists.h"
#include "core/account/HubData.h"
#include "core/account/LoginSettings.h"
#include "tests/core/account/SignInFixture.h"

namespace {
class LoginSettingsTest : public RecordedSignInTest<> {
protected:
    void save(const std::string& text) { m_account->saveLoginInfo(text); }
    AccountData& account() { return *m_account; }
};

TEST_F(LoginSettingsTest, EmptyObjectStoresZerosAndStillRefreshes) {
    account().setAccountId(31);
    account().setSocketId("old");
    store()->setStringForKey("Token", "old");
    save("{}");
    EXPECT_EQ(account().getSocketId(), "");
    EXPECT_EQ(account().getCurMode(), 0);
    EXPECT_EQ(account().getUserId(), 0);
    EXPECT_EQ(savedStore()["Token"].asString(), "");
    EXPECT_EQ(savedStore()["UserId"].asInt(), 0);
    EXPECT_EQ(::getAccountId(), "31");
    std::vector<uint8_t> cmds;
    for (const SentFrame& f : m_port.frames) cmds.push_back(f.cmd);
    EXPECT_EQ(cmds, (std::vector<uint8_t>{0x66, 0x83, 0xB3, 0xB1, 0x24}));
    EXPECT_EQ(m_port.count("openVideoConnect"), 1u);
    // Nothing that a group would set was touched.
    EXPECT_TRUE(m_port.keepAlive.empty());
    EXPECT_EQ(account().getRecordingType(), RecordingType::none);
}

TEST_F(LoginSettingsTest, NonObjectRepliesStoreNothing) {
    store()->setStringForKey("Token", "kept");
    for (const char* text : {"[]", "not json", "42", ""}) {
        EXPECT_FALSE(LoginSettings::apply(text, account(), m_port)) << text;
        save(text);
    }
    EXPECT_EQ(store()->getStringForKey("Token"), "kept");
    EXPECT_TRUE(m_port.frames.empty());
}

TEST_F(LoginSettingsTest, RootAndAccountKeys) {
    save(R"({"socketId":"s-1","mode":3,"token":"tok","userId":4242,
             "accountInfo":{"id":77,"name":"n","date_created":"c","date_updated":"u","server_key":"41424344",
                            "ftp_password":"f","recording_type":"b2","timezone":"Europe/Berlin"},
             "ice_servers":[{"urls":"stun:x"}],
             "userInfo":{"auth_key":"ak"}})");
    EXPECT_EQ(account().getSocketId(), "s-1");
    EXPECT_EQ(account().getCurMode(), 3);
    EXPECT_EQ(store()->getIntegerForKey("Mode"), 3);
    EXPECT_EQ(savedStore()["Token"].asString(), "tok");
    EXPECT_EQ(account().getUserId(), 4242);
    EXPECT_EQ(account().getAccountId(), 77);
    EXPECT_EQ(account().getServerKey(), "ABCD");
    EXPECT_EQ(account().getRecordingType(), RecordingType::b2);
    EXPECT_EQ(account().getTimezone(), "Europe/Berlin");
    EXPECT_EQ(account().getIceServers(), "[{\"urls\":\"stun:x\"}]\n");
    EXPECT_EQ(account().getAuthKey(), "ak");
    EXPECT_EQ(account().getToken(), "tok");
    EXPECT_EQ(::getAccountId(), "77");

    // An accountInfo without "server_key" empties it; one without "recording_type" keeps it.
    save(R"({"accountInfo":{"id":78}})");
    EXPECT_EQ(account().getServerKey(), "");
    EXPECT_EQ(account().getRecordingType(), RecordingType::b2);
    // A "userInfo" that is not an object leaves the token property alone.
    save(R"({"token":"tok2","userInfo":"x"})");
    EXPECT_EQ(account().getToken(), "tok");
}

TEST_F(LoginSettingsTest, RecordingTypeTextsAreExact) {
    struct Case {
        const char* text;
        RecordingType expected;
    };
    for (const Case& c : {Case{"s3_remote", RecordingType::s3_remote}, Case{"B2", RecordingType::s3_remote},
                          Case{"s3", RecordingType::s3_remote}, Case{"s3_local", RecordingType::s3_local},
                          Case{"", RecordingType::s3_local}, Case{"b2", RecordingType::b2}}) {
        save(std::string(R"({"accountInfo":{"recording_type":")") + c.text + "\"}}");
        EXPECT_EQ(account().getRecordingType(), c.expected) << c.text;
    }
}

TEST_F(LoginSettingsTest, KeepAliveSettingsOnlyForTheKeysPresent) {
    save(R"({"configInfo":{"heartBeatTimeoutV2":10999,"socketTimeoutV2":30000,"heartBeatResTimeoutV2":999,
                           "heartBeatTryCountV2":4}})");
    EXPECT_EQ(m_port.keepAlive, (std::map<std::string, int32_t>{
                                    {"heartBeat", 10}, {"socket", 30}, {"heartBeatRes", 0}, {"tryCount", 4}}));
    // A reply without the keys must not set a read time-out of 0.
    m_port.keepAlive.clear();
    save(R"({"configInfo":{"heartBeatTimeoutV2":20000}})");
    EXPECT_EQ(m_port.keepAlive, (std::map<std::string, int32_t>{{"heartBeat", 20}}));
}

TEST_F(LoginSettingsTest, WatchdogLimitsOnlyWhenPresent) {
    g_main_thread_block_limit_secs = 300;
    g_update_thread_block_limit_secs = 3000;
    save(R"({"configInfo":{"update_thread_block_limit_secs":1200}})");
    EXPECT_EQ(g_main_thread_block_limit_secs, 300);
    EXPECT_EQ(g_update_thread_block_limit_secs, 1200);
    save(R"({"configInfo":{"main_thread_block_limit_secs":90,"recv_thread_block_limit_secs":70}})");
    EXPECT_EQ(g_main_thread_block_limit_secs, 90);
    EXPECT_EQ(g_update_thread_block_limit_secs, 1200);
    EXPECT_EQ(g_recv_thread_block_limit_secs, 70);
}

TEST_F(LoginSettingsTest, PlanListIsRebuiltOnlyFromAnArray) {
    save(R"({"planList":[{"plan_id":"p1","plan_name":"Basic","billing_circle":"month","plan_period":1,
                          "price":2.5,"amount":3,"currency":"EUR"},{"plan_id":"p2"}]})");
    auto plans = account().getLists().getPlanInfos();
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].strPlanName, "Basic");
    EXPECT_FLOAT_EQ(plans[0].fPrice, 2.5f);
    EXPECT_EQ(plans[1].strCurrency, "");
    save(R"({"planList":{"plan_id":"p3"}})");
    EXPECT_EQ(account().getLists().getPlanInfos().size(), 2u);
    save(R"({"planList":[]})");
    EXPECT_TRUE(account().getLists().getPlanInfos().empty());
}

TEST_F(LoginSettingsTest, CameraParametersComeOnlyFromModeInfo) {
    account().setMotionEventIntervalTime(7);
    account().setFaceMiniMotion(9);
    save(R"({"camera_parameters":{"motion_event_interval_time":1}})");
    EXPECT_EQ(account().getMotionEventIntervalTime(), 7);
    save(R"({"modeInfo":{}})");
    EXPECT_EQ(account().getMotionEventIntervalTime(), 7);
    // Present but empty: every parameter takes its default.
    save(R"({"modeInfo":{"camera_parameters":{}}})");
    EXPECT_EQ(account().getMotionEventIntervalTime(), 120);
    EXPECT_EQ(account().getFaceMiniMotion(), 5000);
    EXPECT_EQ(account().getMotionCheckNums(), 0);
    EXPECT_EQ(account().getMinMotionSpan(), 2000);
    // Given values, 16 bits kept.
    save(R"({"modeInfo":{"camera_parameters":{"g_minmove":70000,"ai_check_timeC":61}}})");
    EXPECT_EQ(account().getMinMove(), 4464);
    EXPECT_EQ(account().getAiCheckTimeC(), 61);
    EXPECT_EQ(account().getAiCheckNumsC(), 30);
}

TEST_F(LoginSettingsTest, ModeInfoRecordsReachTheHubCameraAndHub) {
    save(R"({"modeInfo":{"cameraInfo":{"id":5001,"name":"cam","parameters":"{\"is_live\":1}"},
                         "hubInfo":{"id":6001,"name":"hub","parameters":"{\"siren\":0}"}}})");
    EXPECT_EQ(account().getCameraInfo().iCameraId, 5001u);
    EXPECT_TRUE(account().getCameraInfo().bIsLive);
    EXPECT_EQ(account().getHubData()->getHubInfo2().iHubId, 6001);
    EXPECT_FALSE(account().getHubData()->getSirenStatus());
}

TEST_F(LoginSettingsTest, AlarmStartsOnceWithTheSirenOn) {
    const std::string armed = R"({"panel":{"status":"{\"arm_status\":9}"}})";
    // Siren off: nothing.
    account().setHubInfo(R"({"hubInfo":{"parameters":"{\"siren\":0}"}})");
    save(armed);
    EXPECT_FALSE(account().getIsAlarm());
    EXPECT_EQ(m_port.count("play warning.aac"), 0u);
    // Siren on: the alarm and its sound, once.
    account().setHubInfo(R"({"hubInfo":{"parameters":"{\"siren\":1}"}})");
    save(R"({"panel":{"status":"{\"arm_status\":3}"}})");
    save(R"({"panel":{"status":""}})");
    EXPECT_FALSE(account().getIsAlarm());
    save(armed);
    EXPECT_TRUE(account().getIsAlarm());
    save(armed);
    EXPECT_EQ(m_port.count("play warning.aac"), 1u);
}

TEST_F(LoginSettingsTest, LambdaFunctionsByAction) {
    account().setDetectObjectRegion("kept");
    save(R"({"labmdaInfo":{"aws_lambda_accessKeyId":"id","aws_lambda_secretAccessKey":"secret","auth_code":"ac",
             "actions":[{"action":"detect_object","function_id":9},{"action":"face_recognition","function_id":2},
                        {"action":"other","function_id":2}],
             "functions":[{"id":2,"region":"r1","function_name":"f1","qualifier":"q1","uri":"u1","protocol":"p1",
                           "host":"h1"},
                          {"id":2,"region":"r2","function_name":"f2","qualifier":"q2","uri":"u2","protocol":"p2",
                           "host":"h2"}]}})");
    EXPECT_EQ(account().getLambdaAccessKeyId(), "id");
    EXPECT_EQ(account().getLambdaSecretAccessKey(), "secret");
    EXPECT_EQ(account().getLambdaAuthCode(), "ac");
    // No function 9: the detect-object settings keep their values.
    EXPECT_EQ(account().getDetectObjectRegion(), "kept");
    // Two functions with id 2: the last wins.
    EXPECT_EQ(account().getFaceRecognitionRegion(), "r2");
    EXPECT_EQ(account().getFaceRecognitionHost(), "h2");
    EXPECT_EQ(account().getFaceRecognitionFunctionName(), "f2");
}
}  // namespace
